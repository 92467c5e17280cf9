/*
 * Builds one companion process from fakes held as fields of OrchestratorRig, with every path
 * inside a QTemporaryDir so each test gets its own game folder, support folder and queue. A test
 * first sets fields such as realWatcher, the retry waits or customize. It then lays out files with
 * makeGame, addRace and queueRace and pairs. Next it calls build to hear the orchestrator's
 * changed signal and startAndSettle to start and wait for quiet. The process is made on first use
 * by companion, so platform and settings are read only then and later field changes do not reach
 * it. Each fake watch the factory makes is kept in watches, so tests can report file events and
 * losses on it.
 */
#pragma once

// A companion assembled by the program's own composition root, against the fake
// backend, with a game-folder layout and a profile file in a temporary folder,
// and fakes for the window, the tray icon, the folder picker and the URL
// launcher. No interface is built: the pipeline runs alone.

#include "app/companion_process.h"
#include "orchestrator/companion_orchestrator.h"
#include "parser/lmu_result_parser.h"
#include "platform/folder_picker.h"
#include "platform/qt/qt_http_client.h"
#include "platform/tray_icon.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"
#include "support/async_support.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "support/fake_tray_icon.h"
#include "support/fake_watcher_platform.h"
#include "support/test_support.h"
#include "sync/offline_queue.h"
#include "sync/sync_controller.h"
#include "sync/sync_test_helpers.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <memory>

namespace kn::test {

// Returns whatever answer holds when called, so an empty optional plays a cancelled pick; calls
// counts the requests.
class FakeFolderPicker final : public FolderPicker {
public:
    std::optional<QString> answer;
    int calls = 0;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        ++calls;
        co_return std::optional<QString>(answer);
    }
};

// Records each call by name in calls, in order; prepare runs its ready callback at once, size is
// fixed at 880 by 560, and setSize is ignored.
class FakeWindowManager final : public WindowManager {
public:
    QStringList calls;
    bool visible = false;
    void prepare(const WindowOptions&, std::function<void()> whenReady) override {
        calls << "prepare";
        whenReady();
    }
    void setResizable(bool r) override { calls << QStringLiteral("resizable:%1").arg(r); }
    void setSkipTaskbar(bool s) override { calls << QStringLiteral("skipTaskbar:%1").arg(s); }
    void show() override {
        calls << "show";
        visible = true;
    }
    void hide() override {
        calls << "hide";
        visible = false;
    }
    void focus() override { calls << "focus"; }
    bool isVisible() const override { return visible; }
    QSize size() const override { return {880, 560}; }
    void setSize(const QSize&) override {}
    // Counts only the exact "show" entries, so it rises once per show call whatever else was
    // recorded between.
    int shows() const { return int(calls.count(QStringLiteral("show"))); }
};

struct OrchestratorRig {
    // Root of every path the rig builds; removed with its contents after the destructor has shut
    // the process down.
    QTemporaryDir temp;
    FakeBackend backend;
    ManualClock clock;
    FakeAppEnvironment environment;
    MemoryCredentialStore credentials;
    FakePreferenceStore preferences;
    FakeSteamInstallLookup steam;
    FakeTrayIcon tray;
    FakeUrlLauncher urls;
    FakeFolderPicker picker;
    FakeWindowManager window;
    // Real inotify/ReadDirectoryChangesW watches when true, else fakes the test drives.
    bool realWatcher = false;
    // Weak pointers to each fake watch the factory made, oldest first; an entry turns null once
    // the process deletes that watch.
    QList<QPointer<FakeFileSystemWatcher>> watches;
    // Exit codes the process asked for through exitEventLoop, collected instead of ending the
    // test's event loop.
    QList<int> exits;
    // Changes the platform and settings before the process is made (an interface, a hidden start).
    std::function<void(CompanionPlatform&, CompanionSettings&)> customize;
    // Made on first use: the fields above may be set before.
    std::unique_ptr<CompanionProcess> process;
    // Set by build; startAndSettle and settle dereference it, so tests that use them must call
    // build first.
    CompanionOrchestrator* orchestrator = nullptr;
    // Count of changed signals since build connected; tests compare it before and after an action
    // to see whether it notified.
    int changes = 0;
    const QString user = QStringLiteral("user-a");

    // The executable and home point into the temporary folder, and steamRoot is the only install
    // folder the lookup reports, so the game folder is found under it once makeGame creates it.
    OrchestratorRig() {
        environment.executable = temp.filePath(QStringLiteral("bin/kerbnote-companion"));
        environment.home = temp.path();
        steam.folders = QStringList{steamRoot()};
    }
    // The explicit shutdown runs while every fake the process points to still lives; the reset
    // then frees it before the fields are destroyed.
    ~OrchestratorRig() {
        if (process)
            process->shutdown();
        process.reset();
    }

    // After a test resets process, the next call builds a fresh process from the fields as they
    // are then, which is how a test plays a restart.
    CompanionProcess& companion() {
        if (!process) {
            CompanionPlatform p = platform();
            CompanionSettings s = settings();
            if (customize)
                customize(p, s);
            process = std::make_unique<CompanionProcess>(std::move(p), std::move(s));
        }
        return *process;
    }
    AuthManager& auth() { return companion().authManager(); }

    QString steamRoot() const { return temp.filePath(QStringLiteral("Steam")); }
    QString gameFolder() const {
        return QDir(steamRoot()).filePath(QStringLiteral("steamapps/common/Le Mans Ultimate"));
    }
    QString results() const { return QDir(gameFolder()).filePath(QStringLiteral("UserData/Log/Results")); }
    QString supportFolder() const { return temp.filePath(QStringLiteral("support")); }
    QString queueDir() const { return QDir(supportFolder()).filePath(QStringLiteral("queue")); }
    QString syncedGuidsFile() const {
        return QDir(supportFolder()).filePath(QStringLiteral("synced_guids.txt"));
    }
    QStringList queueFiles() const {
        return QDir(queueDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }

    // The game install with its Results folder and a profile naming the driver.
    void makeGame(const QString& driver = QStringLiteral("Ann Driver")) {
        QDir().mkpath(results());
        setDriver(driver);
    }
    void setDriver(const QString& driver) {
        // The profile is JSON with the name under DRIVER, then Player Name; setDriver on an
        // existing game writes the new name into the same file.
        const Json profile = {{"DRIVER", {{"Player Name", driver.toStdString()}}}};
        writeBytes(QDir(gameFolder()).filePath(QStringLiteral("UserData/player/Settings.JSON")),
                   QByteArray::fromStdString(profile.dump()));
    }
    // Writes the race's XML into the Results folder and returns the full path, which tests hand to
    // a fake watch's report.
    QString addRace(const QString& name, const RaceFixture& race) {
        const QString path = QDir(results()).filePath(name);
        writeBytes(path, raceXml(race));
        return path;
    }
    // A row in the offline queue, as a failed upload leaves it.
    void queueRace(const RaceFixture& race) {
        // Parses the race as the program does, for the rig's user, so the queued row is the one a
        // failed upload would store; a race that does not parse ends the test at once.
        const LmuParseResult parsed =
            LmuResultParser().parse(QString::fromUtf8(raceXml(race)), race.driver, user);
        const auto* success = std::get_if<LmuParseSuccess>(&parsed);
        if (!success)
            qFatal("queued race does not parse");
        // A separate queue over the same support folder writes the row to disk, so an orchestrator
        // already running does not count it until it reads the queue again.
        OfflineQueue queue([this] { return std::optional<QString>(user); },
                           [this] { return supportFolder(); });
        runSync(queue.enqueue(success->row.lmuResultGuid, success->row.toInsertJson()));
    }

    // A paired session, as a redeemed code leaves it.
    void pair() {
        // Pairing calls auth, which makes the process; the tokens expire a week after the manual
        // clock's time.
        const FakeBackend::Session session = backend.createSession(user);
        CompanionSessionTokens tokens;
        tokens.accessCredential = session.accessToken;
        tokens.refreshCredential = session.refreshToken;
        tokens.user = user;
        tokens.expiresAt = addDuration(clock.now(), std::chrono::hours(24 * 7));
        const auto accepted = finish(auth().acceptRedeemedTokens(std::move(tokens)));
        if (accepted->error)
            qFatal("pairing failed: %s", qPrintable(accepted->errorText()));
        // Lets queued signals from the accepted tokens be delivered, then clears the backend's
        // request log so tests count only their own requests.
        QCoreApplication::processEvents();
        backend.clearRequests();
    }

    // The automatic retry's waits (the program's are 30 s doubling to 15 min).
    std::chrono::milliseconds queueRetryFirst{30'000};
    std::chrono::milliseconds queueRetryLongest{900'000};

    // Every pointer refers to a rig field, so the rig must outlive the process; the HTTP client
    // times out after 2 s, and the support folder is created each time it is asked for.
    CompanionPlatform platform() {
        CompanionPlatform p;
        p.clock = &clock;
        p.environment = &environment;
        p.credentials = &credentials;
        p.preferences = &preferences;
        p.steam = &steam;
        p.trayIcon = &tray;
        p.urlLauncher = &urls;
        p.windowManager = &window;
        p.folderPicker = &picker;
        p.makeHttpClient = [] { return std::make_unique<QtHttpClient>(std::chrono::seconds(2)); };
        const QString support = supportFolder();
        p.supportFolder = [support] {
            QDir().mkpath(support);
            return support;
        };
        // With realWatcher the factory is left unset, so no entry ever appears in watches and
        // lastWatch stays null.
        if (!realWatcher) {
            p.watchFactory = [this] {
                auto watch = std::make_unique<FakeFileSystemWatcher>();
                watches << QPointer<FakeFileSystemWatcher>(watch.get());
                return std::unique_ptr<FileSystemWatcher>(std::move(watch));
            };
        }
        p.exitEventLoop = [this](int code) { exits << code; };
        return p;
    }
    // Debounce is 500 ms with real watches and 20 ms with fakes; network watching is off, so tests
    // reach the network-back path only by calling it by hand.
    CompanionSettings settings() const {
        return CompanionSettings{.backend = backend.settings(),
                                 .productWebPage = QStringLiteral("https://kerbnote.app"),
                                 .defaultSteamRoots = QStringList(),
                                 .debounce = std::chrono::milliseconds(realWatcher ? 500 : 20),
                                 .folderReturnPoll = std::chrono::milliseconds(100),
                                 .queueRetryFirst = queueRetryFirst,
                                 .queueRetryLongest = queueRetryLongest,
                                 .watchNetwork = false};
    }

    // Connecting before start makes changes count every notification from then on; a second build
    // call adds a second connection and doubles the count.
    CompanionOrchestrator& build() {
        orchestrator = &companion().orchestrator();
        QObject::connect(orchestrator, &CompanionOrchestrator::changed, [this] { ++changes; });
        return *orchestrator;
    }

    // Starts the orchestrator and waits until the start-of-watching scan and flush are over.
    bool startAndSettle() {
        // A failed start is logged with its text and returned as false, leaving the test to fail
        // on QVERIFY.
        const auto started = finish(orchestrator->start());
        if (started->error) {
            qWarning("start failed: %s", qPrintable(started->errorText()));
            return false;
        }
        return settle();
    }
    // Waits until no scan or flush runs and the tray has taken the last change.
    bool settle(int timeoutMs = 10'000) {
        const bool quiet = QTest::qWaitFor(
            [this] {
                // The sync controller is asked about flushing only while a watcher exists.
                return !orchestrator->isScanning() &&
                       !(orchestrator->_watcher() && orchestrator->_sync().flushing());
            },
            timeoutMs);
        // The short extra wait lets events posted at the end, such as the tray update, run; the
        // return value is only whether quiet came before the timeout.
        QTest::qWait(20);
        return quiet;
    }
    // Null when no fake watch was made or the newest one has already been deleted.
    FakeFileSystemWatcher* lastWatch() const { return watches.isEmpty() ? nullptr : watches.last().data(); }
};

} // namespace kn::test
