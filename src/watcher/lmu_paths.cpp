/*
 * Path helpers that work on strings alone under an explicit PathStyle, so Windows paths can be
 * built and taken apart on any platform without touching the file system.
 */
#include "watcher/lmu_paths.h"

#include "util/text.h"

namespace kn {

QChar pathSeparator(PathStyle style) {
    return style == PathStyle::windows ? QLatin1Char('\\') : QLatin1Char('/');
}

namespace {

bool isSeparator(QChar c, PathStyle style) {
    return c == QLatin1Char('/') || (style == PathStyle::windows && c == QLatin1Char('\\'));
}

} // namespace

// A separator goes in only when the path so far is non-empty and does not already end in one. In
// Windows style "C:\Steam\" joined with "a" and "b" gives C:\Steam\a\b, and an empty base gives
// a\b with no leading separator.
QString joinPath(const QString& base, const QStringList& pieces, PathStyle style) {
    QString path = base;
    for (const QString& piece : pieces) {
        if (!path.isEmpty() && !isSeparator(path.back(), style))
            path += pathSeparator(style);
        path += piece;
    }
    return path;
}

bool isRaceResultFile(const QString& path) {
    return lowerUnicode(path).endsWith(QLatin1String("r1.xml"));
}

bool isResultsFolderShape(const QString& path) {
    QString normalised = path;
    // The path always becomes "\" style whatever the platform, so posix paths ending in
    // /UserData/Log/Results match too.
    normalised.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return lowerUnicode(normalised).endsWith(QLatin1String("\\userdata\\log\\results"));
}

std::optional<QString> gameFolderFromResultsFolder(const QString& resultsFolder, PathStyle style) {
    static const char* const expected[] = {"results", "log", "userdata"};
    QString rest = resultsFolder;
    const auto chopSeparators = [&] {
        while (!rest.isEmpty() && isSeparator(rest.back(), style))
            rest.chop(1);
    };
    chopSeparators();
    // Peels names off the end three times: for /g/UserData/Log/Results/ the trailing "/" goes
    // first, then Results, Log and UserData in turn, each compared without letter case, leaving
    // /g.
    for (const char* name : expected) {
        qsizetype cut = rest.size() - 1;
        while (cut >= 0 && !isSeparator(rest.at(cut), style))
            --cut;
        if (cut < 0 || lowerUnicode(rest.mid(cut + 1)) != QLatin1String(name))
            return std::nullopt;
        rest.truncate(cut);
        chopSeparators();
    }
    // The game may sit at the top of a drive or of the file system.
    if (rest.isEmpty())
        return isSeparator(resultsFolder.front(), style) ? QString(pathSeparator(style))
                                                         : QStringLiteral(".");
    if (style == PathStyle::windows && rest.size() == 2 && rest.at(1) == QLatin1Char(':'))
        return rest + pathSeparator(style);
    return rest;
}

} // namespace kn
