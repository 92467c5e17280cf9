#pragma once

#include <QString>
#include <optional>

namespace kn {

// Unicode white space (and the byte-order mark, which editors and the game
// sometimes leave in front of a value).
bool isUnicodeSpace(char16_t c);

// Removes Unicode white space and the byte-order mark at both ends.
QString trimUnicode(const QString& text);
// The same, reusing the text's own storage (no copy).
QString trimUnicode(QString&& text);

// Language-independent Unicode lower-casing.
QString lowerUnicode(const QString& text);

// The first `limit` UTF-16 units of `text`; a cut that would split a surrogate
// pair ends before the pair, because half a character cannot be sent as UTF-8.
QString cutUtf16(const QString& text, qsizetype limit);
std::optional<QString> cutUtf16(const std::optional<QString>& text, qsizetype limit);

// Number syntax of the result files and of stored values.
// Integer: optional sign, decimal digits, or "0x" and hexadecimal digits;
// white space at both ends ignored; must fit in 64 bits.
std::optional<qint64> parseInteger(const QString& text);
// Real: decimal floating point with optional sign, fraction and exponent, or
// "NaN" / "Infinity" with an optional sign; white space at both ends ignored.
std::optional<double> parseReal(const QString& text);

} // namespace kn
