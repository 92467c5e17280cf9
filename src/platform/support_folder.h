#pragma once

#include <QString>
#include <functional>

namespace kn {

// Resolves the program's per-user application-data folder (created if missing).
// Components take it as a function so tests can point them at a temporary folder.
using SupportFolderProvider = std::function<QString()>;

// The platform's folder: %APPDATA%\KerbNote\KerbNote Companion on Windows,
// ~/.local/share/KerbNote/KerbNote Companion on Linux. Throws FileError when it
// cannot be located or created.
QString defaultSupportFolder();

} // namespace kn
