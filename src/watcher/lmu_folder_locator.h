#pragma once

#include "watcher/lmu_paths.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace kn {

class PreferenceStore;
class SteamInstallLookup;

// The Results folder to watch.
struct LmuFolderConfirmed {
    QString directory;
};

// No Results folder was found.
struct LmuFolderNone {};

using LmuFolderResult = std::variant<LmuFolderConfirmed, LmuFolderNone>;

// The verdict on a folder the user picked.
struct LmuFolderProbe {
    bool exists = false;
    int raceCount = 0; // race result files directly in the folder, counted up to 16
    bool shapeOk = false;
};

// The "path" entries of a libraryfolders.vdf text, doubled backslashes made
// single, at most 32.
QStringList parseLibraryFoldersVdf(const QString& text);

// Each root once, the first spelling kept, the order otherwise unchanged.
// Windows roots are the same when equal after lower-casing and turning "/"
// into "\"; other roots only when equal.
QStringList dedupeSteamRoots(const QStringList& roots, PathStyle style);

// The folders tried in order: every Steam root with every game folder name,
// then the Documents folder with every game folder name.
QStringList resultsFolderCandidates(const QStringList& steamRoots,
                                    const std::optional<QString>& documentsFolder, PathStyle style);

// Finds Le Mans Ultimate's Results folder: the folder remembered in the
// preferences, else the Steam libraries and the Documents folder. Stateless
// apart from its collaborators; one instance serves the whole program.
// The Documents folders of the game's Proton prefix in each Steam library
// (steamapps/compatdata/{app id}/pfx/drive_c/users/steamuser/Documents): where
// the game, run through Proton on Linux, keeps what Windows keeps in Documents.
QStringList protonDocumentsFolders(const QStringList& steamRoots);

class LmuFolderLocator {
public:
    // Le Mans Ultimate on Steam; names its Proton prefix.
    static inline const QString kSteamAppId = QStringLiteral("2399420");
    static inline const QString kPreferenceKey = QStringLiteral("kerbnote_agent_lmu_results_path");
    static inline const QStringList kGameFolderNames = {QStringLiteral("Le Mans Ultimate"),
                                                        QStringLiteral("Le Mans Ultimate Test")};
    // Searched when the Steam install cannot be read from the registry.
    static inline const QStringList kDefaultSteamRoots = {QStringLiteral("C:\\Program Files (x86)\\Steam"),
                                                          QStringLiteral("C:\\Program Files\\Steam")};
    static constexpr int kMaxRaceCount = 16;
    static constexpr int kMaxLibraryPaths = 32;
    static constexpr qint64 kMaxLibraryFoldersBytes = 65536;

    using DocumentsFolder = std::function<std::optional<QString>()>;

    LmuFolderLocator(PreferenceStore& preferences, SteamInstallLookup& steam, DocumentsFolder documentsFolder,
                     QStringList defaultSteamRoots = kDefaultSteamRoots, PathStyle style = nativePathStyle());

    QCoro::Task<LmuFolderResult> locate() const;
    QCoro::Task<LmuFolderProbe> probe(QString path) const;
    QCoro::Task<> rememberManualPath(QString path) const;

    // Steps of `locate`, open for the command line's report.
    QCoro::Task<std::optional<QString>> _probeFilesystem() const;
    QCoro::Task<QStringList> _steamLibraryRoots() const;
    QStringList _readLibraryFoldersVdf(const QString& steamRoot) const;

private:
    PreferenceStore& m_preferences;
    SteamInstallLookup& m_steam;
    DocumentsFolder m_documentsFolder;
    QStringList m_defaultSteamRoots;
    PathStyle m_style;
};

} // namespace kn
