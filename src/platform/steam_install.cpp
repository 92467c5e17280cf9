/*
 * Parses the Windows registry query output for the Steam folder and lists the usual Linux Steam
 * folders under a home folder.
 */
#include "platform/steam_install.h"

#include "util/text.h"

#include <QRegularExpression>

namespace kn {

std::optional<QString> parseRegQuerySteamPath(const QString& output) {
    // The capture runs to the line's end so spaces inside the path are kept; trimUnicode then
    // strips the surrounding whitespace.
    static const QRegularExpression pattern(QStringLiteral(R"(SteamPath\s+REG_\w+\s+(.+))"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    const QString path = trimUnicode(match.captured(1));
    if (path.isEmpty())
        return std::nullopt;
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QStringList linuxSteamFolderCandidates(const QString& homeFolder) {
    // One trailing slash is dropped, so "/home/u/" and "/home/u" give the same candidates.
    const QString home = homeFolder.endsWith(QLatin1Char('/')) ? homeFolder.chopped(1) : homeFolder;
    return {
        home + QStringLiteral("/.steam/steam"),
        home + QStringLiteral("/.local/share/Steam"),
        home + QStringLiteral("/.var/app/com.valvesoftware.Steam/.local/share/Steam"),
        home + QStringLiteral("/snap/steam/common/.local/share/Steam"),
    };
}

} // namespace kn
