#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

namespace kn {

// A result file's text as valid UTF-8, ready for LmuResultParser::parseUtf8.
struct ResultFileText {
    QByteArray utf8;
};

// The file could not be opened or read; `message` is the platform's error text.
struct ResultFileReadError {
    QString message;
};

using ResultFileRead = std::variant<ResultFileText, ResultFileReadError>;

// Reads a result file as every reader of result files must. The game writes
// some files that are not valid UTF-8 (a Windows-1252 byte in a driver name or
// a chat line, a stray byte after the root element); rejecting them would drop
// a user's race. Only a real read error is an error.
ResultFileRead readResultFile(const QString& path);

// The decoding half of readResultFile: drops the bytes after the root element's
// end, then decodes UTF-8, taking every byte that is not part of a valid UTF-8
// sequence as its Windows-1252 character (the five bytes that Windows-1252
// leaves undefined become the code points of the same number). Valid UTF-8
// passes through without a copy.
QByteArray decodeResultFileBytes(QByteArray bytes);

} // namespace kn
