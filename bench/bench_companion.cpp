// Figures of the running companion, side by side in one run:
//  - start-up time to tray ready (median of 10 starts),
//  - resident memory after a backfill of 5000 files and 60 idle seconds, with
//    the window hidden, and again after the window was shown once and hidden,
//  - CPU time and wake-ups over 60 idle seconds while hidden,
//  - latency from a result file's close to the row arriving at the backend
//    (median and worst of 20).
//
// The driver (this program without arguments) runs the fake backend and a
// game-folder layout with 5000 race files, and starts the companion as a child
// process of its own (this program with "child"), assembled as the program
// assembles it: the real tray icon, the real window, the real folder watch.
// The child's credential store is in memory and it adopts a session handed to
// it, so that no keyring is needed. Run it under a display with a tray host:
//
//   tests/tray/run-with-tray-host build/bench/bench_companion [--idle-s 60] [--files 5000]

#include "app/companion_process.h"
#include "app/desktop_platform.h"
#include "app/startup_sequence.h"
#include "orchestrator/companion_orchestrator.h"
#include "pairing/auth_manager.h"
#include "platform/app_environment.h"
#include "platform/gui/qt_folder_picker.h"
#include "platform/gui/qt_tray_icon.h"
#include "platform/gui/qt_url_launcher.h"
#include "platform/gui/qt_window_manager.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_process_runner.h"
#include "platform/qt/settings_preference_store.h"
#include "platform/steam_install.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "sync/sync_test_helpers.h"
#include "util/memory_tuning.h"
#include "util/run_detached.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace kn;
using namespace kn::test;

namespace {

QElapsedTimer g_sinceMain;

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

qint64 statusValue(const QString& path, const char* key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return 0;
}

qint64 rssKiB() {
    return statusValue(QStringLiteral("/proc/self/status"), "VmRSS:");
}

// Context switches of every thread: each time a sleeping thread wakes and sleeps again.
qint64 contextSwitches() {
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = tasks.filePath(task + QStringLiteral("/status"));
        sum += statusValue(status, "voluntary_ctxt_switches:") +
               statusValue(status, "nonvoluntary_ctxt_switches:");
    }
    return sum;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void idle(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
}

// --- The companion, as the program builds it.
int child() {
    const QString mode = qEnvironmentVariable("KN_BENCH_MODE");
    const int idleSeconds = qEnvironmentVariableIntValue("KN_BENCH_IDLE_S");
    const QString support = qEnvironmentVariable("KN_BENCH_SUPPORT");
    const QString results = qEnvironmentVariable("KN_BENCH_RESULTS");

    SystemClock clock;
    ProcessEnvironment environment;
    MemoryCredentialStore credentials;
    const BackendSettings backend{qEnvironmentVariable("KN_BENCH_BACKEND"), FakeBackend::kPublishableKey};

    QMainWindow window;
    QtWindowManager windowManager(&window);
    SettingsPreferenceStore preferences(QDir(support).filePath(QStringLiteral("prefs.ini")));
    preferences.writeString(LmuFolderLocator::kPreferenceKey, results);
    QtProcessRunner runner;
    const std::unique_ptr<SteamInstallLookup> steam = createSteamInstallLookup(runner, environment);
    QtTrayIcon trayIcon;
    QtFolderPicker picker(&window);
    QtUrlLauncher urls;
    // The program's composition root on the real parts, started hidden as at sign-in.
    CompanionProcess companion(
        CompanionPlatform{.clock = &clock,
                          .environment = &environment,
                          .credentials = &credentials,
                          .preferences = &preferences,
                          .steam = steam.get(),
                          .trayIcon = &trayIcon,
                          .urlLauncher = &urls,
                          .windowManager = &windowManager,
                          .folderPicker = &picker,
                          .makeInterface = makeDesktopInterface(DesktopInterface{
                              .window = &window, .windowManager = &windowManager, .urlLauncher = &urls}),
                          .supportFolder = [support] { return support; }},
        CompanionSettings{.backend = backend,
                          .productWebPage = QStringLiteral("https://kerbnote.app"),
                          .startHidden = true});
    CompanionOrchestrator& orchestrator = companion.orchestrator();

    auto run = [&]() -> QCoro::Task<> {
        CompanionSessionTokens tokens;
        tokens.accessCredential = qEnvironmentVariable("KN_BENCH_ACCESS");
        tokens.refreshCredential = qEnvironmentVariable("KN_BENCH_REFRESH");
        tokens.user = qEnvironmentVariable("KN_BENCH_USER");
        tokens.expiresAt = addDuration(clock.now(), std::chrono::hours(24));
        co_await companion.authManager().acceptRedeemedTokens(std::move(tokens));
        co_await companion.startUp();
        const qint64 watching = g_sinceMain.elapsed();
        // The icon takes the first health on the next turn of the loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        say(QStringLiteral("startup watching_ms=%1 tray_ms=%2 tray_visible=%3")
                .arg(watching)
                .arg(g_sinceMain.elapsed())
                .arg(trayIcon.systemTrayIcon().isVisible() ? 1 : 0));
        if (mode == QLatin1String("startup")) {
            std::_Exit(0);
        }
        QElapsedTimer scan;
        scan.start();
        while (orchestrator.isScanning())
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        const std::optional<ScanReport> report = orchestrator.lastScanReport();
        say(QStringLiteral("scan ms=%1 synced=%2 skipped=%3 rss_kib=%4")
                .arg(scan.elapsed())
                .arg(report ? report->synced : -1)
                .arg(report ? report->skipped() : -1)
                .arg(rssKiB()));

        auto measureIdle = [&](const QString& label) {
            const double cpu0 = cpuSeconds();
            const qint64 switches0 = contextSwitches();
            idle(idleSeconds);
            say(QStringLiteral("idle %1 seconds=%2 cpu_ms=%3 wakeups=%4 rss_kib=%5")
                    .arg(label)
                    .arg(idleSeconds)
                    .arg(qRound((cpuSeconds() - cpu0) * 1000))
                    .arg(contextSwitches() - switches0)
                    .arg(rssKiB()));
        };
        measureIdle(QStringLiteral("hidden"));
        windowManager.setSkipTaskbar(false);
        windowManager.show();
        idle(1);
        windowManager.hide();
        measureIdle(QStringLiteral("after-window"));
        say(QStringLiteral("latency-ready"));
    };
    windowManager.prepare(WindowOptions{}, [&] { applyStartupWindowState(windowManager, true); });
    QTimer::singleShot(0, [&] { runDetached(run(), QStringLiteral("bench"), lcAgent); });
    return qApp->exec();
}

// --- The driver.
struct Options {
    int files = 5000;
    int idleSeconds = 60;
    int starts = 10;
    int latencyFiles = 20;
};

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return 0;
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Child {
public:
    Child(const QString& mode, const QProcessEnvironment& env) {
        QProcessEnvironment e = env;
        e.insert("KN_BENCH_MODE", mode);
        m_process.setProcessEnvironment(e);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QCoreApplication::applicationFilePath(), {"child"});
    }
    ~Child() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The next line that starts with `prefix`.
    QString waitLine(const QString& prefix, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForReadyRead(20);
        }
        return {};
    }

private:
    QProcess m_process;
};

qint64 field(const QString& line, const QString& name) {
    for (const QString& part : line.split(QLatin1Char(' ')))
        if (part.startsWith(name + QLatin1Char('=')))
            return part.mid(name.size() + 1).toLongLong();
    return -1;
}

int driver(const Options& options) {
    QTemporaryDir temp;
    FakeBackend backend;
    const QString game = temp.filePath(QStringLiteral("Le Mans Ultimate"));
    const QString results = QDir(game).filePath(QStringLiteral("UserData/Log/Results"));
    QDir().mkpath(results);
    writeBytes(QDir(game).filePath(QStringLiteral("UserData/player/Settings.JSON")),
               R"({"DRIVER":{"Player Name":"Ann Driver"}})");
    for (int i = 0; i < options.files; ++i) {
        RaceFixture race;
        race.dateTime = QString::number(1700000000 + i * 60);
        writeBytes(QDir(results).filePath(QStringLiteral("race_%1-R1.xml").arg(i, 5, 10, QLatin1Char('0'))),
                   raceXml(race));
    }
    auto environmentFor = [&](const QString& support) {
        const FakeBackend::Session session = backend.createSession(QStringLiteral("bench-user"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KN_BENCH_BACKEND", backend.baseUrl());
        env.insert("KN_BENCH_ACCESS", session.accessToken);
        env.insert("KN_BENCH_REFRESH", session.refreshToken);
        env.insert("KN_BENCH_USER", session.userId);
        env.insert("KN_BENCH_SUPPORT", support);
        env.insert("KN_BENCH_RESULTS", results);
        env.insert("KN_BENCH_IDLE_S", QString::number(options.idleSeconds));
        QDir().mkpath(support);
        return env;
    };

    // Start-up, each from a fresh support folder.
    QList<double> trayMs;
    QList<double> watchingMs;
    QList<double> processMs;
    for (int i = 0; i < options.starts; ++i) {
        QElapsedTimer wall;
        wall.start();
        Child child(QStringLiteral("startup"),
                    environmentFor(temp.filePath(QStringLiteral("start%1").arg(i))));
        const QString line = child.waitLine(QStringLiteral("startup"), 20'000);
        processMs << double(wall.elapsed());
        if (field(line, "tray_visible") != 1)
            say(QStringLiteral("warning: tray icon not visible at start %1: %2").arg(i).arg(line));
        trayMs << double(field(line, "tray_ms"));
        watchingMs << double(field(line, "watching_ms"));
    }
    say(QStringLiteral("start-up to tray ready, median of %1: %2 ms in-process (from main), %3 ms from "
                       "process launch; watching begun: %4 ms")
            .arg(options.starts)
            .arg(median(trayMs))
            .arg(median(processMs))
            .arg(median(watchingMs)));

    // Backfill, idle, window, latency: one companion.
    Child companion(QStringLiteral("idle"), environmentFor(temp.filePath(QStringLiteral("support"))));
    const QString scan = companion.waitLine(QStringLiteral("scan"), 600'000);
    say(QStringLiteral("backfill of %1 files: %2 ms, %3 synced; RSS right after: %4 MiB")
            .arg(options.files)
            .arg(field(scan, "ms"))
            .arg(field(scan, "synced"))
            .arg(double(field(scan, "rss_kib")) / 1024, 0, 'f', 1));
    for (const QString& label : {QStringLiteral("hidden"), QStringLiteral("after-window")}) {
        const QString line =
            companion.waitLine(QStringLiteral("idle ") + label, (options.idleSeconds + 30) * 1000);
        say(QStringLiteral("idle %1 s (%2): RSS %3 MiB, CPU %4 ms, wake-ups %5")
                .arg(options.idleSeconds)
                .arg(label == QLatin1String("hidden")
                         ? QStringLiteral("window hidden")
                         : QStringLiteral("after the window was shown and hidden"))
                .arg(double(field(line, "rss_kib")) / 1024, 0, 'f', 1)
                .arg(field(line, "cpu_ms"))
                .arg(field(line, "wakeups")));
    }
    if (companion.waitLine(QStringLiteral("latency-ready"), 30'000).isEmpty()) {
        say(QStringLiteral("the companion did not get ready for the latency run"));
        return 1;
    }

    QList<double> latencies;
    for (int i = 0; i < options.latencyFiles; ++i) {
        RaceFixture race;
        race.dateTime = QString::number(1800000000 + i);
        const QString guid = QStringLiteral("lmu-") + race.dateTime;
        const QByteArray bytes = raceXml(race);
        QElapsedTimer sinceClose;
        bool arrived = false;
        const auto connection = QObject::connect(&backend, &FakeBackend::requestReceived, [&](int index) {
            const RecordedRequest request = backend.requests().at(index);
            if (request.call == BackendCall::upsertJournalEntries && request.body.contains(guid.toUtf8()))
                arrived = true;
        });
        {
            QFile file(QDir(results).filePath(QStringLiteral("live_%1-R1.xml").arg(i)));
            file.open(QIODevice::WriteOnly);
            const qsizetype half = bytes.size() / 2;
            file.write(bytes.left(half));
            file.flush();
            QTest::qWait(50);
            file.write(bytes.mid(half));
            file.close();
        }
        sinceClose.start();
        const bool ok = QTest::qWaitFor([&] { return arrived; }, 10'000);
        QObject::disconnect(connection);
        latencies << (ok ? double(sinceClose.elapsed()) : 10'000.0);
        QTest::qWait(300);
    }
    std::sort(latencies.begin(), latencies.end());
    say(QStringLiteral("latency file close to row at the backend, %1 files: median %2 ms, worst %3 ms")
            .arg(options.latencyFiles)
            .arg(median(latencies))
            .arg(latencies.isEmpty() ? 0 : latencies.last()));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    g_sinceMain.start();
    kn::keepFreedMemoryForReuse();
    const bool isChild = argc > 1 && qstrcmp(argv[1], "child") == 0;
    if (isChild) {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("KerbNote"));
        QCoreApplication::setApplicationName(QStringLiteral("KerbNote Companion"));
        QApplication::setQuitOnLastWindowClosed(false);
        return child();
    }
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--files"))
            options.files = value;
        else if (arguments[i] == QLatin1String("--idle-s"))
            options.idleSeconds = value;
        else if (arguments[i] == QLatin1String("--starts"))
            options.starts = value;
    }
    return driver(options);
}
