#pragma once

#include <QString>
#include <filesystem>

namespace kn {

// A Qt path as the operating system names it. On Windows the UTF-16 text is
// the native name; elsewhere Qt's file-name encoding (UTF-8) is. Unlike
// std::filesystem::path(QString::toStdWString()), this never depends on the C
// library's locale, which in the "C" locale cannot convert "/home/jürgen".
std::filesystem::path toNativePath(const QString& path);

// The reverse, for names read from a folder listing, in Qt's form ("/" between names).
QString fromNativePath(const std::filesystem::path& path);

} // namespace kn
