#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kn {

// How paths are written: with "\" (Windows, where "/" is read as "\" too) or with "/".
enum class PathStyle { windows, posix };

// The style of the platform the program runs on.
constexpr PathStyle nativePathStyle() {
#ifdef Q_OS_WIN
    return PathStyle::windows;
#else
    return PathStyle::posix;
#endif
}

QChar pathSeparator(PathStyle style);

// `base` followed by each piece, with one separator of the style between them.
QString joinPath(const QString& base, const QStringList& pieces, PathStyle style);

// A race result file: the path, lower-cased, ends with "r1.xml" (qualifying
// and practice files end with Q1 or P1 and never count).
bool isRaceResultFile(const QString& path);

// The path ends in \UserData\Log\Results (letter case ignored, "/" read as "\";
// a trailing separator does not fit).
bool isResultsFolderShape(const QString& path);

// The game folder (the one that holds UserData) of a Results folder: three
// levels up, when the last three names are, letter case ignored, UserData,
// Log and Results. Absent when they are not.
std::optional<QString> gameFolderFromResultsFolder(const QString& resultsFolder,
                                                   PathStyle style = nativePathStyle());

} // namespace kn
