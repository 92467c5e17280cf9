// kerbnote-companion-cli locate: shows how the Results folder and the driver
// name are found on this computer, step by step, for support.
#include "cli_command.h"
#include "cli_result_files.h"
#include "platform/app_environment.h"
#include "platform/preference_store.h"
#include "platform/qt/qt_process_runner.h"
#include "platform/qt/settings_preference_store.h"
#include "platform/steam_install.h"
#include "watcher/lmu_folder_locator.h"
#include "watcher/lmu_player_locator.h"

#include <QFileInfo>
#include <QHash>

namespace {

using namespace kn;

// Reads the program's own preferences; writes stay in memory, so that a
// diagnostic run changes nothing on the computer.
class ReadOnlyPreferences final : public PreferenceStore {
public:
    // Keeps a reference to the store it wraps, so the stored preferences must outlive this object.
    explicit ReadOnlyPreferences(const PreferenceStore& stored) : m_stored(stored) {}
    std::optional<QString> readString(const QString& key) const override {
        // A value written or removed during this run wins over the stored one.
        if (m_written.contains(key))
            return m_written.value(key);
        return m_stored.readString(key);
    }
    void writeString(const QString& key, const QString& value) override { m_written.insert(key, value); }
    // Records a removal as nullopt instead of erasing the entry, so later reads give absent rather
    // than falling back to the stored value.
    void remove(const QString& key) override { m_written.insert(key, std::nullopt); }

private:
    const PreferenceStore& m_stored;
    // Holds the writes and removals made during this run, keyed by preference name; nullopt marks
    // a removal.
    QHash<QString, std::optional<QString>> m_written;
};

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Prints one line per step, in the order the locator works. It stops early when there is no
// Results folder or no game folder, and always returns 0 because a missing folder is a finding,
// not an error.
QCoro::Task<int> report(const LmuFolderLocator& folders, const LmuPlayerLocator& players,
                        const PreferenceStore& preferences, const AppEnvironment& environment) {
    using cli::out;
    const std::optional<QString> remembered = preferences.readString(LmuFolderLocator::kPreferenceKey);
    // An empty remembered value is reported as none, the same as an absent one.
    if (remembered && !remembered->isEmpty())
        out(QStringLiteral("remembered folder: %1 (%2)")
                .arg(*remembered,
                     QFileInfo(*remembered).isDir() ? QStringLiteral("exists") : QStringLiteral("missing")));
    else
        out(QStringLiteral("remembered folder: none"));

    const QStringList roots = co_await folders._steamLibraryRoots();
    if (roots.isEmpty())
        out(QStringLiteral("steam root: none"));
    for (const QString& root : roots)
        out(QStringLiteral("steam root: %1 (%2)")
                .arg(root, QFileInfo(root).isDir() ? QStringLiteral("exists") : QStringLiteral("missing")));
    // Proton's documents folders below the Steam roots are listed only on POSIX path styles.
    if (nativePathStyle() == PathStyle::posix) {
        for (const QString& documents : protonDocumentsFolders(roots))
            out(QStringLiteral("proton documents folder: %1 (%2)")
                    .arg(documents, QFileInfo(documents).isDir() ? QStringLiteral("exists")
                                                                 : QStringLiteral("missing")));
    }
    out(QStringLiteral("documents folder: %1")
            .arg(environment.documentsFolder().value_or(QStringLiteral("none"))));

    // Runs the locator's full search. It may remember what it finds, but through
    // ReadOnlyPreferences that write is dropped when the command ends.
    const LmuFolderResult found = co_await folders.locate();
    const auto* confirmed = std::get_if<LmuFolderConfirmed>(&found);
    if (!confirmed) {
        out(QStringLiteral("results folder: none"));
        co_return 0;
    }
    // Compares the remembered folder with the confirmed one. For example, if /a was remembered and
    // /b was found, the output says "found by searching".
    const bool searched = !remembered || *remembered != confirmed->directory;
    out(QStringLiteral("results folder: %1%2")
            .arg(confirmed->directory, searched
                                           ? QStringLiteral(" (found by searching; the program remembers it, "
                                                            "this command does not)")
                                           : QStringLiteral(" (remembered)")));
    const LmuFolderProbe probe = co_await folders.probe(confirmed->directory);
    // When the count reaches kMaxRaceCount the line reads, for example, "races=N or more" rather
    // than an exact number.
    out(QStringLiteral("results folder check: races=%1%2 shapeOk=%3")
            .arg(QString::number(probe.raceCount),
                 probe.raceCount >= LmuFolderLocator::kMaxRaceCount ? QStringLiteral(" or more") : QString(),
                 yesNo(probe.shapeOk)));

    const std::optional<QString> game = gameFolderFromResultsFolder(confirmed->directory);
    // Without a game folder the player locator is never called. The driver line then gives the
    // settings-file-missing reason, since there is no folder to look for that file in.
    if (!game) {
        out(QStringLiteral("game folder: none (the folder is not UserData%1Log%1Results below a game folder)")
                .arg(pathSeparator(nativePathStyle())));
        out(QStringLiteral("driver name: none (%1)").arg(toString(LmuPlayerFailure::settingsFileMissing)));
        co_return 0;
    }
    out(QStringLiteral("game folder: %1").arg(*game));
    out(QStringLiteral("settings file: %1").arg(players.settingsFilePath(*game)));
    const LmuPlayerResult player = co_await players.locate(*game);
    if (const auto* detected = std::get_if<LmuPlayerDetected>(&player))
        out(QStringLiteral("driver name: %1").arg(detected->name));
    else
        out(QStringLiteral("driver name: none (%1)")
                .arg(toString(std::get<LmuPlayerNotFound>(player).failure)));
    co_return 0;
}

int runLocate(const QStringList& arguments) {
    const cli::Options options = cli::parseOptions(arguments, {}, {});
    // --help shows usage with exit code 0, but only when parsing found no error; otherwise the
    // error is reported instead.
    if (options.help && options.error.isEmpty())
        return cli::usage("locate");
    if (!options.error.isEmpty() || !options.positional.isEmpty())
        return cli::usage("locate", options.error.isEmpty() ? QStringLiteral("locate takes no arguments")
                                                            : options.error);
    SettingsPreferenceStore stored;
    // Every component below is handed the wrapper rather than the stored settings, which keeps
    // this command from changing them.
    ReadOnlyPreferences preferences(stored);
    ProcessEnvironment environment;
    QtProcessRunner runner;
    const std::unique_ptr<SteamInstallLookup> steam = createSteamInstallLookup(runner, environment);
    const LmuFolderLocator folders(preferences, *steam,
                                   [&environment] { return environment.documentsFolder(); });
    const LmuPlayerLocator players;
    // Blocks until the coroutine finishes and returns its exit code.
    return QCoro::waitFor(report(folders, players, preferences, environment));
}

const cli::Registration registration({
    "locate",
    "locate            show the Steam roots searched, the Results folder, the game folder and the driver "
    "name",
    runLocate,
});

} // namespace
