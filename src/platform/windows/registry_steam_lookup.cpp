/*
 * Finds the Steam install folder by running reg query for the SteamPath value through the injected
 * ProcessRunner and parsing its output. steamInstallFolders() wraps the single path, when there is
 * one, in a one-element list. systemRegProgram() builds the full path of reg.exe from SystemRoot.
 */
#include "platform/windows/registry_steam_lookup.h"

#include "platform/app_environment.h"
#include "platform/process_runner.h"
#include "util/logging.h"

namespace kn {

QCoro::Task<std::optional<QStringList>> RegistrySteamInstallLookup::steamInstallFolders() {
    const std::optional<QString> path = co_await _readSteamInstallPath();
    if (!path)
        co_return std::nullopt;
    co_return QStringList{*path};
}

QCoro::Task<std::optional<QString>> RegistrySteamInstallLookup::_readSteamInstallPath() {
    // Built before the co_await: some compilers mishandle a braced list inside one.
    const QStringList arguments{QStringLiteral("query"), QStringLiteral("HKCU\\Software\\Valve\\Steam"),
                                QStringLiteral("/v"), QStringLiteral("SteamPath")};
    const ProcessResult result = co_await m_runner.run(m_regProgram, arguments);
    // A process that could not be run at all is logged. A non-zero exit, as when the key or value
    // is absent, returns nothing without a log line.
    if (const auto* failed = std::get_if<ProcessFailed>(&result)) {
        logLine(lcLocator, QStringLiteral("reg query for SteamPath failed: ") + failed->error);
        co_return std::nullopt;
    }
    const auto& finished = std::get<ProcessFinished>(result);
    if (finished.exitCode != 0)
        co_return std::nullopt;
    // reg writes in the system's code page.
    co_return parseRegQuerySteamPath(QString::fromLocal8Bit(finished.standardOutput));
}

QString RegistrySteamInstallLookup::systemRegProgram(const AppEnvironment& environment) {
    QString root = environment.environmentValue(QStringLiteral("SystemRoot")).value_or(QString());
    // An unset or empty SystemRoot falls back to the default Windows folder.
    if (root.isEmpty())
        root = QStringLiteral("C:\\Windows");
    // Trailing separators are chopped so the join below has exactly one: "C:\Windows\" gives
    // "C:\Windows\System32\reg.exe".
    while (root.endsWith(QLatin1Char('\\')) || root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QStringLiteral("\\System32\\reg.exe");
}

} // namespace kn
