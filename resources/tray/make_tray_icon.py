#!/usr/bin/env python3
"""Writes tray.ico: a rounded tile with a chequered-flag "K", at 16, 24, 32, 48, 64 and 96 px.

The icon is drawn here rather than in an editor so that it can be rebuilt without
one; run it from this folder. The entries are plain 32-bit bitmaps, not PNG: Qt's
ico plugin hands a PNG entry to a reader that loads every image plugin installed to
find its format, which a tray agent would carry all day. A tray shows 16 to 48 px
(96 px at 200 % on a 48 px panel); a larger entry would only be decoded and kept.
"""
import struct


def bitmap(size, pixels):
    # BITMAPINFOHEADER with the doubled height of an icon, bottom-up BGRA rows, then the
    # AND mask (unused with an alpha channel, all zero), its rows padded to 32 bits.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(sum(([b, g, r, a] for (r, g, b, a) in pixels[y * size:(y + 1) * size]), []))
                    for y in reversed(range(size)))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + rows + mask


def draw(size):
    tile = (0x12, 0x2B, 0x4A)
    accent = (0xF2, 0x6B, 0x1D)
    white = (0xFF, 0xFF, 0xFF)
    out = []
    radius = size * 0.22
    for y in range(size):
        for x in range(size):
            u, v = (x + 0.5) / size, (y + 0.5) / size
            # rounded square coverage
            dx = max(radius / size - u, 0, u - (1 - radius / size))
            dy = max(radius / size - v, 0, v - (1 - radius / size))
            inside = (dx * dx + dy * dy) ** 0.5 <= radius / size
            if not inside:
                out.append((0, 0, 0, 0))
                continue
            colour = tile
            # the K: a stem and two arms
            stem = 0.26 <= u <= 0.40 and 0.2 <= v <= 0.8
            arm_up = 0.40 <= u <= 0.78 and abs((0.5 - v) - (u - 0.40) * 0.79) <= 0.075 and v <= 0.5
            arm_down = 0.40 <= u <= 0.78 and abs((v - 0.5) - (u - 0.40) * 0.79) <= 0.075 and v >= 0.5
            if stem or arm_up or arm_down:
                colour = white
            # a chequered band along the bottom edge
            if v >= 0.86:
                cell = int(u * 8) + int((v - 0.86) * 8 / 0.14 * 0.5)
                colour = accent if cell % 2 == 0 else white
            out.append(colour + (255,))
    return out


def main():
    sizes = [16, 24, 32, 48, 64, 96]
    images = [bitmap(s, draw(s)) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open("tray.ico", "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
