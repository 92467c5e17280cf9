/*
 * Finds the game's Results folder and answers questions about folders the user picks. locate
 * returns the folder stored under kPreferenceKey while it is still a directory; otherwise it
 * searches and stores the first hit. The search gets the Steam install folders from
 * SteamInstallLookup, or falls back to the default roots, and adds every library listed in each
 * install's libraryfolders.vdf. It then removes duplicate roots and tries every game folder name
 * below each root, and after that the Documents folders. The free functions hold the pure text and
 * path steps, so they work without the file system.
 */
#include "watcher/lmu_folder_locator.h"

#include "platform/preference_store.h"
#include "platform/steam_install.h"
#include "util/bounded_file_read.h"
#include "util/log_redaction.h"
#include "util/logging.h"
#include "util/text.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace kn {

// Scans the whole text for "path" followed by a quoted value, without following the file's
// nesting, and stops after kMaxLibraryPaths matches. Two backslashes in a row inside a value
// become one.
QStringList parseLibraryFoldersVdf(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"re("path"\s+"([^"]+)")re"));
    QStringList paths;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext() && paths.size() < LmuFolderLocator::kMaxLibraryPaths) {
        QString path = matches.next().captured(1);
        // The file escapes every backslash.
        path.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        paths.append(path);
    }
    return paths;
}

// Each key is compared with every key kept so far. On Windows "C:/Steam" and "c:\Steam" share one
// key, so only the first spelling survives; in posix style they are two roots.
QStringList dedupeSteamRoots(const QStringList& roots, PathStyle style) {
    QStringList kept;
    QStringList keys;
    for (const QString& root : roots) {
        QString key = root;
        if (style == PathStyle::windows)
            key = lowerUnicode(key.replace(QLatin1Char('/'), QLatin1Char('\\')));
        if (keys.contains(key))
            continue;
        keys.append(key);
        kept.append(root);
    }
    return kept;
}

// Candidates are ordered by root and then by kGameFolderNames, each as
// root/steamapps/common/<name>/UserData/Log/Results, followed by
// Documents/<name>/UserData/Log/Results. Two roots give four Steam candidates before the two
// Documents ones.
QStringList resultsFolderCandidates(const QStringList& steamRoots,
                                    const std::optional<QString>& documentsFolder, PathStyle style) {
    static const QStringList resultsBelowGame = {QStringLiteral("UserData"), QStringLiteral("Log"),
                                                 QStringLiteral("Results")};
    QStringList candidates;
    for (const QString& root : steamRoots) {
        for (const QString& name : LmuFolderLocator::kGameFolderNames)
            candidates.append(joinPath(
                root,
                QStringList{QStringLiteral("steamapps"), QStringLiteral("common"), name} + resultsBelowGame,
                style));
    }
    if (documentsFolder) {
        for (const QString& name : LmuFolderLocator::kGameFolderNames)
            candidates.append(joinPath(*documentsFolder, QStringList{name} + resultsBelowGame, style));
    }
    return candidates;
}

// Paths are joined with "/" whatever the locator's style; _probeFilesystem uses them only when the
// style is posix.
QStringList protonDocumentsFolders(const QStringList& steamRoots) {
    QStringList folders;
    for (const QString& root : steamRoots)
        folders.append(
            joinPath(root,
                     {QStringLiteral("steamapps"), QStringLiteral("compatdata"),
                      LmuFolderLocator::kSteamAppId, QStringLiteral("pfx"), QStringLiteral("drive_c"),
                      QStringLiteral("users"), QStringLiteral("steamuser"), QStringLiteral("Documents")},
                     PathStyle::posix));
    return folders;
}

LmuFolderLocator::LmuFolderLocator(PreferenceStore& preferences, SteamInstallLookup& steam,
                                   DocumentsFolder documentsFolder, QStringList defaultSteamRoots,
                                   PathStyle style)
    : m_preferences(preferences), m_steam(steam), m_documentsFolder(std::move(documentsFolder)),
      m_defaultSteamRoots(std::move(defaultSteamRoots)), m_style(style) {}

// An empty remembered path, or one that no longer names a directory, falls through to the search,
// and a successful search overwrites it. Nothing is written when the search finds nothing.
QCoro::Task<LmuFolderResult> LmuFolderLocator::locate() const {
    const std::optional<QString> remembered = m_preferences.readString(kPreferenceKey);
    // A remembered folder is trusted as long as it exists, even if it looks odd:
    // the user may have picked it on purpose.
    if (remembered && !remembered->isEmpty() && QFileInfo(*remembered).isDir())
        co_return LmuFolderConfirmed{*remembered};

    const std::optional<QString> found = co_await _probeFilesystem();
    if (!found)
        co_return LmuFolderNone{};
    m_preferences.writeString(kPreferenceKey, *found);
    logLine(lcLocator, QStringLiteral("auto-detected and persisted: ") + redactPath(*found));
    co_return LmuFolderConfirmed{*found};
}

// Steam roots are tried first with no Documents folder, then each Documents folder on its own, so
// every Steam location is tried before any Documents one; the first existing directory ends the
// search.
QCoro::Task<std::optional<QString>> LmuFolderLocator::_probeFilesystem() const {
    const QStringList roots = co_await _steamLibraryRoots();
    for (const QString& candidate : resultsFolderCandidates(roots, std::nullopt, m_style)) {
        if (QFileInfo(candidate).isDir())
            co_return candidate;
    }
    // The Documents step. Through Proton the game writes into its prefix's
    // Documents folder in each library; the user's own Documents folder comes
    // last there (a Wine prefix outside Steam links to it).
    QStringList documentsFolders;
    // Prefix Documents folders come first, in root order, ahead of the user's own Documents
    // folder.
    if (m_style == PathStyle::posix)
        documentsFolders = protonDocumentsFolders(roots);
    if (const std::optional<QString> documents = m_documentsFolder())
        documentsFolders.append(*documents);
    else
        logLine(lcLocator, QStringLiteral("the Documents folder is unknown; not searched"));
    for (const QString& documents : std::as_const(documentsFolders)) {
        for (const QString& candidate : resultsFolderCandidates({}, documents, m_style)) {
            if (QFileInfo(candidate).isDir())
                co_return candidate;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> LmuFolderLocator::_steamLibraryRoots() const {
    // An absent answer means the lookup could not tell. The default roots are then returned as
    // they are, without reading any libraryfolders.vdf below them.
    const std::optional<QStringList> installs = co_await m_steam.steamInstallFolders();
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    if (!installs)
        co_return QStringList(m_defaultSteamRoots);
    QStringList roots;
    for (const QString& install : *installs) {
        roots.append(install);
        // Each install comes before its own libraries, so when the vdf lists the install folder
        // again, dedupe keeps the install's spelling.
        for (const QString& library : _readLibraryFoldersVdf(install)) {
            // Linux libraries are compared by the real folder, as the install folders are.
            const QString real =
                m_style == PathStyle::posix ? QFileInfo(library).canonicalFilePath() : QString();
            roots.append(real.isEmpty() ? library : real);
        }
    }
    co_return dedupeSteamRoots(roots, m_style);
}

QStringList LmuFolderLocator::_readLibraryFoldersVdf(const QString& steamRoot) const {
    const QString path =
        joinPath(steamRoot, {QStringLiteral("steamapps"), QStringLiteral("libraryfolders.vdf")}, m_style);
    // Reads at most kMaxLibraryFoldersBytes. Every failure yields no libraries for this install,
    // and only a missing file goes unlogged.
    const BoundedRead read = readBoundedRegularFile(path, kMaxLibraryFoldersBytes);
    if (const auto* failure = std::get_if<BoundedReadFailure>(&read)) {
        switch (failure->problem) {
        case BoundedReadProblem::missing:
            return {};
        case BoundedReadProblem::tooLarge:
            logLine(lcLocator, QStringLiteral("libraryfolders.vdf too large (%1 bytes); skipping")
                                   .arg(QString::number(failure->size)));
            return {};
        case BoundedReadProblem::notAFile:
        case BoundedReadProblem::unreadable:
        case BoundedReadProblem::symbolicLink:
            logLine(lcLocator, QStringLiteral("libraryfolders.vdf parse failed: ") + failure->message);
            return {};
        }
    }
    // Any invalid UTF-8 sequence rejects the whole file instead of parsing text that holds
    // replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(std::get<QByteArray>(read));
    if (decoder.hasError()) {
        logLine(lcLocator,
                QStringLiteral("libraryfolders.vdf parse failed: the file is not valid UTF-8 text"));
        return {};
    }
    return parseLibraryFoldersVdf(text);
}

// A path that is missing or not a folder gives exists false and a count of zero. Counting stops at
// kMaxRaceCount, so a folder with 40 race files reports 16. shapeOk depends only on the path text.
QCoro::Task<LmuFolderProbe> LmuFolderLocator::probe(QString path) const {
    if (!QFileInfo(path).isDir())
        co_return LmuFolderProbe{false, 0, false};
    int count = 0;
    // Regular files directly in the folder; links and subfolders do not count.
    QDirIterator entries(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (count < kMaxRaceCount && entries.hasNext()) {
        if (isRaceResultFile(entries.next()))
            ++count;
    }
    co_return LmuFolderProbe{true, count, isResultsFolderShape(path)};
}

// Stores the path as given, with no check; locate uses it only while it names a directory.
QCoro::Task<> LmuFolderLocator::rememberManualPath(QString path) const {
    m_preferences.writeString(kPreferenceKey, path);
    co_return;
}

} // namespace kn
