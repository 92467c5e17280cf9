/*
 * Prepares text for a log line by hiding a path's leading folders and writing control characters
 * out as escapes. redactPath splits a path on either separator and keeps only its last two pieces.
 * escapeControlCharacters returns the text unchanged when nothing needs escaping, and otherwise
 * rebuilds it one UTF-16 unit at a time.
 */
#include "util/log_redaction.h"

#include <QStringList>
#include <algorithm>

namespace kn {

QString redactPath(const QString& path) {
    if (path.isEmpty())
        return path;
    // Either separator: pieces never hold one, so turning one into the other changes none.
    const QStringList pieces = QString(path)
                                   .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path of one or two pieces, such as "C:/Log", has nothing above its last two pieces to
    // hide, so it is returned as given.
    if (pieces.size() < 3)
        return path;
    // For "C:\Users\me\Log\Results" the result is "…\Log\Results", always joined with a backslash,
    // whichever separator the input used.
    return QStringLiteral("\u2026\\") + pieces.at(pieces.size() - 2) + QLatin1Char('\\') + pieces.last();
}

namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escapeControlCharacters(QStringView text, bool keepTabs) {
    const auto needsEscape = [keepTabs](QChar c) {
        return isControl(c.unicode()) && !(keepTabs && c == QLatin1Char('\t'));
    };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text.toString();
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            escaped += c;
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

} // namespace kn
