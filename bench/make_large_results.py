#!/usr/bin/env python3
"""Writes result files of the largest size the companion reads (52,428,800 bytes),
each stressing the reader another way, for bench/parser_memory.sh.

Usage: bench/make_large_results.py OUT_DIR [SIZE]

  race.xml        a plausible race: 55 drivers of 5000 laps, a long incident stream
  elements.xml    millions of empty elements inside the race
  nesting.xml     elements nested millions of levels deep
  attributes.xml  laps of the local driver with thousands of attributes each
  text.xml        one header text of the whole size
  cp1252.xml      the same text in bytes that are not UTF-8 (each becomes three)
  contacts.xml    incident lines that make a backtracking pattern quadratic
"""
import os
import sys

HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE rF [\n<!ENTITY rFEnt "rFactor Entity">\n]>\n'
        '<rFactorXML version="1.0">\n<RaceResults>\n<Setting>Multiplayer</Setting>\n'
        '<TimeString>2024/05/12 20:15:30</TimeString>\n<TrackVenue>Circuit de la Sarthe</TrackVenue>\n')
RACE_OPEN = '<Race>\n<DateTime>1715537730</DateTime>\n<MostLapsCompleted>5000</MostLapsCompleted>\n'
TAIL = '</Race>\n</RaceResults>\n</rFactorXML>\n'
DRIVER = '<Driver>\n<Name>{name}</Name>\n<CarType>Porsche 963</CarType>\n<CarClass>Hyper</CarClass>\n'


def write(path, parts, size, filler):
    """Writes head, then `filler` repeated up to `size`, then tail."""
    head, tail = parts
    head, tail = head.encode(), tail.encode()
    room = size - len(head) - len(tail)
    count = room // len(filler)
    with open(path, 'wb') as out:
        out.write(head)
        chunk = filler * 100000
        written = 0
        while written + 100000 <= count:
            out.write(chunk)
            written += 100000
        out.write(filler * (count - written))
        out.write(tail)


def race(path, size):
    lap = ('<Lap num="{n}" p="3" et="{et:.3f}" s1="31.234" s2="32.345" s3="33.456" topspeed="312.5" '
           'fuel="0.5" twfl="0.91" twfr="0.90" twrl="0.95" twrr="0.94" fcompound="0,Medium" '
           'rcompound="0,Medium">95.123</Lap>\n')
    incident = '<Incident et="{et}.5">Driver {a}(1) reported contact (0.5) with another vehicle Ann Driver(2)</Incident>\n'
    with open(path, 'w') as out:
        out.write(HEAD + RACE_OPEN + '<Stream>\n')
        written = len(HEAD) + len(RACE_OPEN) + 9
        for i in range(60000):
            line = incident.format(et=i, a=i % 50)
            out.write(line)
            written += len(line)
        out.write('</Stream>\n')
        written += 10
        d = 0
        while True:
            name = 'Ann Driver' if d == 0 else 'Driver %d' % d
            block = [DRIVER.format(name=name)]
            for n in range(1, 5001):
                block.append(lap.format(n=n, et=n * 95.123))
            block.append('<FinishStatus>Finished Normally</FinishStatus>\n</Driver>\n')
            text = ''.join(block)
            if written + len(text) + len(TAIL) > size:
                break
            out.write(text)
            written += len(text)
            d += 1
        out.write(TAIL)


def main():
    out_dir = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 52428800
    os.makedirs(out_dir, exist_ok=True)
    p = lambda name: os.path.join(out_dir, name)
    race(p('race.xml'), size)
    write(p('elements.xml'), (HEAD + RACE_OPEN, TAIL), size, b'<a/>')
    depth = (size - 200) // 7
    with open(p('nesting.xml'), 'wb') as out:
        out.write(b'<RaceResults>')
        out.write(b'<a>' * depth)
        out.write(b'</a>' * depth)
        out.write(b'</RaceResults>')
    write(p('attributes.xml'), (HEAD + RACE_OPEN + DRIVER.format(name='Ann Driver') + '<Lap num="1"',
                                '>95.5</Lap>\n</Driver>\n' + TAIL), size, b' a=""')
    text_head = HEAD.replace('<Setting>Multiplayer</Setting>', '<Setting>')
    text_tail = '</Setting>\n' + RACE_OPEN + DRIVER.format(name='Ann Driver') + '</Driver>\n' + TAIL
    write(p('text.xml'), (text_head, text_tail), size, b'x')
    write(p('cp1252.xml'), (text_head, text_tail), size, b'\x80')
    # Many lines of a few kilobytes: each stays under the regex engine's match
    # limit, and each costs a backtracking engine time quadratic in its length.
    line = b'<Incident et="1.0">' + b'x(1) reported contact (1) with another vehicle ' * 170 + b'</Incident>\n'
    write(p('contacts.xml'), (HEAD + RACE_OPEN + '<Stream>\n',
                              '</Stream>\n' + DRIVER.format(name='Ann Driver') + '</Driver>\n' + TAIL),
          size - 5 * 1024 * 1024, line)

if __name__ == '__main__':
    main()
