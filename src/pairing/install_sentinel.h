#pragma once

#include "platform/app_environment.h"
#include "platform/support_folder.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace kn {

// A marker file, ".session_marker", in a folder that belongs to this
// installation. A stored refresh token counts only while the marker exists, so a
// token left in the per-user credential store by an earlier installation is
// discarded. Every call recomputes the location; file-system trouble never fails.
//
// An install whose folder this user cannot write (under /usr, /opt or a managed
// Program Files) keeps its marker in the per-user support folder instead, named
// after the executable's folder and that folder's identity on disk, so that a
// reinstall, which makes the folder anew, still counts as a new installation.
class InstallSentinel {
public:
    static inline const QString kMarkerName = QStringLiteral(".session_marker");
    static inline const QString kFallbackFolderName = QStringLiteral("install_markers");

    // `isMsix` tells whether the program runs from a Microsoft Store package.
    InstallSentinel(const AppEnvironment& environment, std::function<bool()> isMsix,
                    SupportFolderProvider supportFolder = defaultSupportFolder);

    // True when the marker exists; false also when the file system reports an error.
    QCoro::Task<bool> exists() const;
    // Creates the marker with the content "paired" unless it exists.
    QCoro::Task<> mark() const;

    // The package's LocalState folder for a Store install, else the executable's folder.
    QString _resolveMarkerDir() const;
    // The marker's full path; creates its folder when missing.
    QString _markerFile() const;
    // "Name_Version_Arch_Resource_Publisher" below "\WindowsApps\" gives "Name_Publisher".
    static std::optional<QString> _packageFamilyNameFromExePath(const QString& executablePath);
    // The marker in the support folder for this installation; absent when the
    // executable's folder cannot be told apart from a later one (it is missing).
    std::optional<QString> _fallbackMarkerFile() const;

private:
    const AppEnvironment& m_environment;
    std::function<bool()> m_isMsix;
    SupportFolderProvider m_supportFolder;
};

} // namespace kn
