#pragma once

#include "platform/steam_install.h"

namespace kn {

// Steam on Windows: the SteamPath value that the Steam client keeps in the
// current user's registry, read with the system's `reg` program.
// Not used by the program any more: reg writes in the console's OEM code page,
// so a folder such as "D:\Spiele\Über" came back garbled. createSteamInstallLookup
// gives RegistryValueSteamInstallLookup, which reads the value with RegGetValueW.
class RegistrySteamInstallLookup final : public SteamInstallLookup {
public:
    RegistrySteamInstallLookup(ProcessRunner& runner, QString regProgram)
        : m_runner(runner), m_regProgram(std::move(regProgram)) {}

    QCoro::Task<std::optional<QStringList>> steamInstallFolders() override;

    // The Steam install path, "/" turned into "\"; absent when it cannot be read.
    QCoro::Task<std::optional<QString>> _readSteamInstallPath();

    // reg.exe in the system folder, named in full so that no reg.exe in the
    // current folder or on PATH can stand in for it.
    static QString systemRegProgram(const AppEnvironment& environment);

private:
    ProcessRunner& m_runner;
    QString m_regProgram;
};

} // namespace kn
