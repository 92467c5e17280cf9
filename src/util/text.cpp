/*
 * Text helpers for values read from outside: trimming with the full set of Unicode white space,
 * cutting to a UTF-16 length without splitting a surrogate pair, and strict parsing of integers
 * and reals. Both parsers trim, reject any non-ASCII text and accept only a fixed grammar before
 * handing the characters to std::from_chars, which does not depend on the locale. parseReal calls
 * decimalExponent only when from_chars reports a value out of range, to choose between infinity
 * and zero.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace kn {

bool isUnicodeSpace(char16_t c) {
    if (c >= 0x09 && c <= 0x0D)
        return true;
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Where the text starts and ends without the Unicode white space at both ends.
std::pair<qsizetype, qsizetype> unicodeTrimBounds(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isUnicodeSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isUnicodeSpace(text.at(end - 1).unicode()))
        --end;
    return {begin, end};
}

} // namespace

QString trimUnicode(const QString& text) {
    const auto [begin, end] = unicodeTrimBounds(text);
    // With nothing to trim, the argument is returned as is, so Qt's shared data is not copied.
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QString trimUnicode(QString&& text) {
    const auto [begin, end] = unicodeTrimBounds(text);
    // Truncating first keeps `begin` valid; removing from the front first would shift the end
    // position.
    text.truncate(end);
    text.remove(0, begin);
    return std::move(text);
}

QString lowerUnicode(const QString& text) {
    return text.toLower();
}

QString cutUtf16(const QString& text, qsizetype limit) {
    if (limit < 0)
        limit = 0;
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // With limit 3 and "ab" followed by one emoji (units a, b, high, low), a cut at 3 would end on
    // the high surrogate, so the cut moves back and the result is "ab".
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}

std::optional<QString> cutUtf16(const std::optional<QString>& text, qsizetype limit) {
    if (!text)
        return std::nullopt;
    return cutUtf16(*text, limit);
}

namespace {

// ASCII view of a trimmed number; anything outside ASCII cannot be a number.
std::optional<std::string> asciiTrimmed(const QString& text) {
    const QString t = trimUnicode(text);
    if (t.isEmpty())
        return std::nullopt;
    std::string out;
    out.reserve(size_t(t.size()));
    for (QChar c : t) {
        // One character above 0x7F rejects the whole text, so digits from other scripts never
        // parse.
        if (c.unicode() > 0x7F)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

// The power of ten of the first significant digit of a syntactically valid,
// unsigned decimal number ("123.4e5" gives 7, "0.05" gives -2), saturated far
// beyond any double's range. Only called for a number that is not zero.
qint64 decimalExponent(std::string_view number) {
    constexpr qint64 kSaturated = 1'000'000'000;
    qint64 position = 0; // power of ten of the digit at hand
    qint64 firstSignificant = -kSaturated;
    std::size_t i = 0;
    const std::size_t point = number.find('.');
    const std::size_t mantissaEnd = std::min(number.find_first_of("eE"), number.size());
    const std::size_t integerEnd = std::min(point, mantissaEnd);
    // For "0.05" the position starts at 0, falls to -1 at the first '0', skips the point, falls to
    // -2 at the next '0', and '5' is found at -2; for "123.4e5", '1' is at 2 and the exponent 5
    // gives 7.
    position = qint64(integerEnd) - 1;
    for (; i < mantissaEnd; ++i) {
        if (number[i] == '.')
            continue;
        if (number[i] != '0') {
            firstSignificant = position;
            break;
        }
        --position;
    }
    qint64 exponent = 0;
    if (mantissaEnd < number.size()) {
        std::size_t j = mantissaEnd + 1;
        bool negative = false;
        if (number[j] == '+' || number[j] == '-')
            negative = number[j++] == '-';
        for (; j < number.size(); ++j)
            exponent = std::min(exponent * 10 + (number[j] - '0'), kSaturated);
        if (negative)
            exponent = -exponent;
    }
    return firstSignificant + exponent;
}

} // namespace

std::optional<qint64> parseInteger(const QString& text) {
    const auto ascii = asciiTrimmed(text);
    if (!ascii)
        return std::nullopt;
    std::string_view s = *ascii;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return std::nullopt;
    // Parse the magnitude unsigned so that the most negative value fits.
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // The magnitude 9223372036854775808 fits a qint64 only as a negative number, so it maps
        // straight to the minimum instead of being negated.
        return magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return qint64(magnitude);
}

std::optional<double> parseReal(const QString& text) {
    const auto ascii = asciiTrimmed(text);
    if (!ascii)
        return std::nullopt;
    std::string_view s = *ascii;
    bool negative = false;
    std::string_view body = s;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Only these exact spellings name non-finite values, with an optional sign: "-Infinity" gives
    // negative infinity, "-NaN" is still NaN, and "inf" or "nan" fail the grammar below.
    if (body == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (body == "Infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Only digits, one point, and an exponent: no hex floats, no "inf"/"nan" spellings.
    bool digits = false;
    size_t i = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        ++i;
        digits = true;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            ++i;
            digits = true;
        }
    }
    // A digit on either side of the point is enough: ".5" and "5." pass, while "." alone is
    // rejected.
    if (!digits)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        bool expDigits = false;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            ++i;
            expDigits = true;
        }
        if (!expDigits)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size())
        return std::nullopt;
    // from_chars reports "1e400" and "1e-400" alike as out of range; their decimal exponents, 400
    // and -400, turn them into infinity and 0.0.
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like any IEEE parser;
        // which of the two it is follows from the decimal exponent alone.
        value = decimalExponent(body) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // Negation comes last, so "-0" gives negative zero.
    return negative ? -value : value;
}

} // namespace kn
