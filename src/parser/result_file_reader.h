#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

namespace kn {

// A result file's text as valid UTF-8, ready for LmuResultParser::parseUtf8.
struct ResultFileText {
    QByteArray utf8;
};

// The file could not be opened or read, is not a regular file, or is larger
// than the cap; `message` says which.
struct ResultFileReadError {
    QString message;
};

using ResultFileRead = std::variant<ResultFileText, ResultFileReadError>;

// Result files larger than this are never read (50 MiB).
inline constexpr qint64 kResultFileMaxBytes = 52'428'800;

// Reads a result file as every reader of result files must. The game writes
// some files that are not valid UTF-8 (a Windows-1252 byte in a driver name or
// a chat line, a stray byte after the root element); rejecting them would drop
// a user's race. What follows the root element's end (the rest of an earlier,
// longer file that a shorter one overwrote) is kept: LmuResultParser::parseUtf8
// does not read it. Errors: the file cannot be opened or read; what was opened
// is not a regular file (a FIFO, a device, a folder, or a link to one: opening
// never waits for a writer and nothing is read from it); the file holds more
// than `maxBytes` bytes, whatever its size said when it was checked (at most
// `maxBytes` + 1 bytes are ever read).
ResultFileRead readResultFile(const QString& path, qint64 maxBytes = kResultFileMaxBytes);

// The decoding half of readResultFile: decodes UTF-8, taking every byte that is
// not part of a valid UTF-8 sequence as its Windows-1252 character (the five
// bytes that Windows-1252 leaves undefined become the code points of the same
// number). Valid UTF-8 passes through without a copy.
QByteArray decodeResultFileBytes(QByteArray bytes);

} // namespace kn
