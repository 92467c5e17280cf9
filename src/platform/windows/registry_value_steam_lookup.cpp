/*
 * Reads SteamPath straight from the registry through win32::readSteamPath and reports it as a
 * one-element folder list, or as absent when Steam's value is missing, empty or unreadable.
 */
#include "platform/windows/registry_value_steam_lookup.h"

#include "platform/win32/registry_values.h"
#include "platform/win32/win32_error.h"
#include "util/logging.h"
#include "util/text.h"

namespace kn {

QCoro::Task<std::optional<QStringList>> RegistryValueSteamInstallLookup::steamInstallFolders() {
    const std::optional<QString> path = _readSteamInstallPath();
    if (!path)
        co_return std::nullopt;
    co_return QStringList{*path};
}

std::optional<QString> RegistryValueSteamInstallLookup::_readSteamInstallPath() const {
    const win32::RegistryRead<std::wstring> read = win32::readSteamPath();
    if (!read.value) {
        // No Steam (no key or no value) is no failure; anything else is.
        if (!read.missing())
            logLine(lcLocator, QStringLiteral("reg query for SteamPath failed: ") +
                                   QString::fromStdWString(win32::systemErrorText(read.error)));
        return std::nullopt;
    }
    // A value of only whitespace trims to empty and counts as no Steam.
    const QString path = trimUnicode(QString::fromStdWString(*read.value));
    if (path.isEmpty())
        return std::nullopt;
    // For example, "c:/program files (x86)/steam" becomes "c:\program files (x86)\steam".
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace kn
