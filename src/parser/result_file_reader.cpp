#include "parser/result_file_reader.h"

#include "util/bounded_file_read.h"

#include <QUtf8StringView>
#include <cstdint>
#include <cstring>

namespace kn {

namespace {

// Length of the valid UTF-8 sequence that starts at p[0], or 0 when p[0] does
// not start one (Unicode's table of well-formed byte sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF).
int validSequenceLength(const unsigned char* p, std::size_t available) {
    const unsigned lead = p[0];
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (lead < 0xE0)
        return available >= 2 && continuation(p[1]) ? 2 : 0;
    if (lead < 0xF0) {
        if (available < 3)
            return 0;
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (lead < 0xF5) {
        if (available < 4)
            return 0;
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// Offset of the first byte that is not part of a valid UTF-8 sequence, or `size`.
// Used only once the text is known to be invalid: the repair walks with it.
std::size_t firstInvalidUtf8(const unsigned char* p, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // Result files are nearly all ASCII: test eight bytes at a time.
        while (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const int length = validSequenceLength(p + i, size - i);
        if (length == 0)
            return i;
        i += std::size_t(length);
    }
    return size;
}

// Windows-1252 for 0x80..0x9F; the undefined bytes keep their own code point.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendCp1252(QByteArray& out, unsigned char byte) {
    const char16_t code = byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte);
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// Calls f(valid run begin, run end, invalid byte or -1 at the end) over `bytes`.
template <typename F> void forEachRepair(const QByteArray& bytes, std::size_t firstInvalid, F&& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = std::size_t(bytes.size());
    std::size_t done = 0;
    std::size_t invalid = firstInvalid;
    while (invalid < size) {
        f(done, invalid, int(p[invalid]));
        done = invalid + 1;
        invalid = done + firstInvalidUtf8(p + done, size - done);
    }
    f(done, size, -1);
}

std::size_t cp1252Length(unsigned char byte) {
    const char16_t code = byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
}

QByteArray repairUtf8(const QByteArray& bytes, std::size_t firstInvalid) {
    // Sized exactly first: one allocation, never a second copy while it grows.
    std::size_t length = 0;
    forEachRepair(bytes, firstInvalid, [&](std::size_t begin, std::size_t end, int byte) {
        length += end - begin + (byte < 0 ? 0 : cp1252Length((unsigned char)byte));
    });
    QByteArray out;
    out.reserve(qsizetype(length));
    forEachRepair(bytes, firstInvalid, [&](std::size_t begin, std::size_t end, int byte) {
        out.append(bytes.constData() + begin, qsizetype(end - begin));
        if (byte >= 0)
            appendCp1252(out, (unsigned char)byte);
    });
    return out;
}

} // namespace

QByteArray decodeResultFileBytes(QByteArray bytes) {
    // Nearly every file is valid UTF-8, and Qt's check of that is the fast path.
    if (QUtf8StringView(bytes).isValidUtf8())
        return bytes;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    return repairUtf8(bytes, firstInvalidUtf8(p, std::size_t(bytes.size())));
}

ResultFileRead readResultFile(const QString& path, qint64 maxBytes) {
    BoundedRead read = readBoundedRegularFile(path, maxBytes);
    if (const auto* failure = std::get_if<BoundedReadFailure>(&read)) {
        if (failure->problem == BoundedReadProblem::tooLarge)
            return ResultFileReadError{QStringLiteral("file is larger than %1 bytes").arg(maxBytes)};
        if (failure->problem == BoundedReadProblem::notAFile)
            return ResultFileReadError{QStringLiteral("not a regular file")};
        return ResultFileReadError{failure->message};
    }
    return ResultFileText{decodeResultFileBytes(std::get<QByteArray>(std::move(read)))};
}

} // namespace kn
