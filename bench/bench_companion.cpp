// Figures of the running companion beside a floor program, in one run:
//  - start-up time to tray ready (median of --starts starts),
//  - over --idle-s idle seconds after a backfill of --files race files, window
//    hidden: CPU time, wake-ups (context switches, voluntary and involuntary, of
//    every thread) and resident memory of the companion and of a minimal Qt tray
//    program (QApplication, QSystemTrayIcon, a hidden QWidget) measured over the
//    same seconds, then the same after the companion's window was shown once;
//  - where the resident memory of each lies (heap, anonymous maps, Qt, other
//    libraries, files),
//  - latency from a result file's close to the row arriving at the backend
//    (median and worst of --latency files).
//
// The driver (this program without arguments) runs the fake backend on a free
// port and a game-folder layout of race files, and starts the companion as a
// child process of its own (this program with "child"), assembled as the
// program assembles it: the real tray icon, the real window, the real folder
// watch. The child's credential store is in memory and it adopts a session
// handed to it, so that no keyring is needed. The floor program is this
// program with "floor". Both are measured from outside, through
// /proc/PID/task/*/{schedstat,status}, read once a second so that a thread that
// ends during the idle seconds still counts up to its end. Run it under a
// display with a tray host:
//
//   tests/tray/run-with-tray-host build/bench/bench_companion --files 500 --idle-s 20 --starts 0 --latency 0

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
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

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

qint64 rssKiB(qint64 pid = 0) {
    return statusValue(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"),
                       "VmRSS:");
}

// What one thread has used so far: CPU (the scheduler's nanoseconds) and context switches.
struct ThreadUse {
    qint64 cpuNs = 0;
    qint64 switches = 0;
};

QHash<QString, ThreadUse> threadUse(qint64 pid) {
    QHash<QString, ThreadUse> use;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadUse thread;
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        thread.cpuNs = schedstat.readAll().split(' ').first().toLongLong();
        const QString status = tasks.filePath(task + QStringLiteral("/status"));
        thread.switches = statusValue(status, "voluntary_ctxt_switches:") +
                          statusValue(status, "nonvoluntary_ctxt_switches:");
        use.insert(task, thread);
    }
    return use;
}

// Follows every thread of one process over a period. Read once a second, so
// that a thread that ends meanwhile counts up to its last reading, and one
// that begins counts from zero: the sums never go down.
class ProcessMeter {
public:
    explicit ProcessMeter(qint64 pid) : m_pid(pid), m_first(threadUse(pid)), m_last(m_first) {}
    void sample() {
        const QHash<QString, ThreadUse> now = threadUse(m_pid);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (!m_first.contains(it.key())) {
                m_first.insert(it.key(), ThreadUse{});
                ++m_started;
            }
            m_last.insert(it.key(), it.value());
        }
        for (auto it = m_last.cbegin(); it != m_last.cend(); ++it)
            if (!now.contains(it.key()) && !m_ended.contains(it.key()))
                m_ended.insert(it.key());
        m_threads = now.size();
    }
    qint64 cpuMs() const {
        qint64 ns = 0;
        for (auto it = m_last.cbegin(); it != m_last.cend(); ++it)
            ns += it.value().cpuNs - m_first.value(it.key()).cpuNs;
        return (ns + 500'000) / 1'000'000;
    }
    qint64 switches() const {
        qint64 sum = 0;
        for (auto it = m_last.cbegin(); it != m_last.cend(); ++it)
            sum += it.value().switches - m_first.value(it.key()).switches;
        return sum;
    }
    QString threads() const {
        return QStringLiteral("%1 (%2 began, %3 ended)").arg(m_threads).arg(m_started).arg(m_ended.size());
    }

private:
    qint64 m_pid;
    QHash<QString, ThreadUse> m_first;
    QHash<QString, ThreadUse> m_last;
    QSet<QString> m_ended;
    qsizetype m_started = 0;
    qsizetype m_threads = 0;
};

// Where the resident memory of a process lies, from /proc/PID/smaps, in KiB.
QList<std::pair<QString, qint64>> memoryBreakdown(qint64 pid, QMap<QString, qint64>* byFile = nullptr) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    QMap<QString, qint64> groups;
    QString group;
    QString file;
    for (const QByteArray& raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 5 && parts[0].contains(QLatin1Char('-')) &&
            !parts[0].endsWith(QLatin1Char(':'))) {
            const QString name = parts.size() >= 6 ? parts.mid(5).join(QLatin1Char(' ')) : QString();
            if (name == QLatin1String("[heap]"))
                group = QStringLiteral("heap (brk)");
            else if (name.isEmpty())
                group = QStringLiteral("anonymous (malloc arenas and large blocks, thread stacks)");
            else if (name.startsWith(QLatin1Char('[')))
                group = QStringLiteral("stack and kernel pages");
            else if (name == program)
                group = QStringLiteral("the program");
            else if (name.contains(QLatin1String("libQt6")))
                group = QStringLiteral("Qt libraries");
            else if (name.contains(QLatin1String(".so")))
                group = QStringLiteral("other libraries");
            else if (name.startsWith(QLatin1String("/memfd:")) || name.startsWith(QLatin1String("/SYSV")) ||
                     name.startsWith(QLatin1String("/dev/shm")))
                group = QStringLiteral("shared memory (X images)");
            else
                group = QStringLiteral("other files (fonts, caches, locale)");
            file = name.startsWith(QLatin1Char('/')) ? QFileInfo(name).fileName() : QString();
            continue;
        }
        if (line.startsWith(QLatin1String("Rss:")) && !group.isEmpty()) {
            groups[group] += parts.value(1).toLongLong();
            if (byFile && !file.isEmpty())
                (*byFile)[file] += parts.value(1).toLongLong();
        }
    }
    QList<std::pair<QString, qint64>> sorted;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        sorted.append({it.key(), it.value()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// --- The floor: the least a Qt Widgets tray program costs.
int floorProgram() {
    QWidget window;
    QSystemTrayIcon icon;
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    icon.setIcon(QIcon(pixmap));
    icon.setToolTip(QStringLiteral("floor"));
    icon.show();
    QTimer::singleShot(0, [&] { say(QStringLiteral("floor ready tray_visible=%1").arg(icon.isVisible())); });
    return qApp->exec();
}

// Lines the driver sends to the child on its standard input.
class Commands : public QObject {
public:
    explicit Commands(std::function<void(const QByteArray&)> onLine)
        : m_notifier(0, QSocketNotifier::Read), m_onLine(std::move(onLine)) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[256];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                m_notifier.setEnabled(false);
                return;
            }
            m_pending.append(buffer, n);
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QByteArray line = m_pending.left(end).trimmed();
                m_pending.remove(0, end + 1);
                m_onLine(line);
            }
        });
    }

private:
    QSocketNotifier m_notifier;
    std::function<void(const QByteArray&)> m_onLine;
    QByteArray m_pending;
};

// --- The companion, as the program builds it.
int child() {
    const QString mode = qEnvironmentVariable("KN_BENCH_MODE");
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
        say(QStringLiteral("scan ms=%1 synced=%2 skipped=%3 rss_kib=%4 pid=%5")
                .arg(scan.elapsed())
                .arg(report ? report->synced : -1)
                .arg(report ? report->skipped() : -1)
                .arg(rssKiB())
                .arg(QCoreApplication::applicationPid()));

        // Idle from here on; the driver measures from outside and may ask for the window once.
        say(QStringLiteral("idle-ready"));
    };
    windowManager.prepare(WindowOptions{}, [&] { applyStartupWindowState(windowManager, true); });
    Commands commands([&](const QByteArray& line) {
        if (line == "show") {
            windowManager.setSkipTaskbar(false);
            windowManager.show();
            QTimer::singleShot(1000, [&] {
                windowManager.hide();
                say(QStringLiteral("hidden-again rss_kib=%1").arg(rssKiB()));
            });
        }
        // Ends without unwinding, so that a tool's report of what is still allocated is the idle
        // process's memory.
        if (line == "quit")
            std::exit(0);
    });
    QTimer::singleShot(0, [&] { runDetached(run(), QStringLiteral("bench"), lcAgent); });
    return qApp->exec();
}

// --- The driver.
struct Options {
    int files = 500;
    int idleSeconds = 20;
    int starts = 10;
    int latencyFiles = 20;
    bool showWindow = true;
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
        const QString role =
            mode == QLatin1String("floor") ? QStringLiteral("floor") : QStringLiteral("child");
        // KN_BENCH_WRAP runs the companion under a tool, e.g. "heaptrack -o /tmp/companion".
        const QStringList wrap =
            qEnvironmentVariable("KN_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (role == QLatin1String("child") && !wrap.isEmpty())
            m_process.start(wrap.first(),
                            wrap.mid(1) + QStringList{QCoreApplication::applicationFilePath(), role});
        else
            m_process.start(QCoreApplication::applicationFilePath(), {role});
        m_wrapped = role == QLatin1String("child") && !wrap.isEmpty();
        m_process.waitForStarted();
        m_pid = m_process.processId();
    }
    ~Child() {
        // A tool writes its report when the companion ends by itself.
        if (m_wrapped && m_process.state() == QProcess::Running) {
            send("quit");
            m_process.waitForFinished(60'000);
        }
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The measured process: the child itself, also when a tool runs it.
    qint64 pid() const { return m_pid; }
    void setPid(qint64 pid) { m_pid = pid > 0 ? pid : m_pid; }
    void send(const QByteArray& line) {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(1000);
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
    qint64 m_pid = 0;
    bool m_wrapped = false;
};

qint64 field(const QString& line, const QString& name) {
    for (const QString& part : line.split(QLatin1Char(' ')))
        if (part.startsWith(name + QLatin1Char('=')))
            return part.mid(name.size() + 1).toLongLong();
    return -1;
}

QString mib(qint64 kib) {
    return QString::number(double(kib) / 1024, 'f', 1);
}

// Both processes over the same idle seconds, then one row each.
void measureIdle(const QString& title, Child& floor, Child& companion, int seconds) {
    ProcessMeter floorMeter(floor.pid());
    ProcessMeter companionMeter(companion.pid());
    for (int i = 0; i < seconds; ++i) {
        QThread::sleep(1);
        floorMeter.sample();
        companionMeter.sample();
    }
    say(QStringLiteral("\n%1, over %2 idle seconds:").arg(title).arg(seconds));
    say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
            .arg(QStringLiteral("program"), -22)
            .arg(QStringLiteral("CPU ms"), 7)
            .arg(QStringLiteral("wake-ups"), 9)
            .arg(QStringLiteral("RSS MiB"), 8)
            .arg(QStringLiteral("threads"), -24));
    const auto row = [](const QString& name, const ProcessMeter& meter, qint64 pid) {
        say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                .arg(name, -22)
                .arg(meter.cpuMs(), 7)
                .arg(meter.switches(), 9)
                .arg(mib(rssKiB(pid)), 8)
                .arg(meter.threads(), -24));
    };
    row(QStringLiteral("minimal Qt tray (floor)"), floorMeter, floor.pid());
    row(QStringLiteral("companion"), companionMeter, companion.pid());
}

void printBreakdown(Child& floor, Child& companion) {
    QMap<QString, qint64> floorFiles;
    QMap<QString, qint64> companionFiles;
    const auto floorParts = memoryBreakdown(floor.pid(), &floorFiles);
    const auto companionParts = memoryBreakdown(companion.pid(), &companionFiles);
    QMap<QString, std::pair<qint64, qint64>> rows;
    for (const auto& [name, kib] : floorParts)
        rows[name].first = kib;
    for (const auto& [name, kib] : companionParts)
        rows[name].second = kib;
    say(QStringLiteral("\nresident memory by mapping (MiB):"));
    say(QStringLiteral("| %1 | %2 | %3 |")
            .arg(QStringLiteral("part"), -58)
            .arg(QStringLiteral("floor"), 6)
            .arg(QStringLiteral("companion"), 9));
    for (const auto& [name, kib] : companionParts)
        say(QStringLiteral("| %1 | %2 | %3 |").arg(name, -58).arg(mib(rows[name].first), 6).arg(mib(kib), 9));
    for (const auto& [name, kib] : floorParts)
        if (!rows[name].second)
            say(QStringLiteral("| %1 | %2 | %3 |").arg(name, -58).arg(mib(kib), 6).arg(mib(0), 9));
    // The mapped files that the companion holds more of than the floor.
    QList<std::pair<qint64, QString>> extra;
    for (auto it = companionFiles.cbegin(); it != companionFiles.cend(); ++it)
        if (it.value() - floorFiles.value(it.key()) >= 256)
            extra.append({it.value() - floorFiles.value(it.key()), it.key()});
    std::sort(extra.begin(), extra.end(), std::greater<>());
    QStringList named;
    for (const auto& [kib, name] : extra)
        named << QStringLiteral("%1 +%2").arg(name, mib(kib));
    say(QStringLiteral("files resident beyond the floor's (MiB): %1").arg(named.join(QStringLiteral(", "))));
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
        QDir().mkpath(support);
        return env;
    };

    // Start-up, each from a fresh support folder.
    if (options.starts > 0) {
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
    }

    // The floor first, so that it has settled when the companion's backfill ends.
    Child floor(QStringLiteral("floor"), QProcessEnvironment::systemEnvironment());
    if (floor.waitLine(QStringLiteral("floor ready"), 20'000).isEmpty()) {
        say(QStringLiteral("the floor program did not start"));
        return 1;
    }
    // Backfill, idle, window, latency: one companion.
    Child companion(QStringLiteral("idle"), environmentFor(temp.filePath(QStringLiteral("support"))));
    const QString scan = companion.waitLine(QStringLiteral("scan"), 600'000);
    companion.setPid(field(scan, "pid"));
    say(QStringLiteral("backfill of %1 files: %2 ms, %3 synced; companion RSS right after: %4 MiB")
            .arg(options.files)
            .arg(field(scan, "ms"))
            .arg(field(scan, "synced"))
            .arg(mib(field(scan, "rss_kib"))));
    if (companion.waitLine(QStringLiteral("idle-ready"), 30'000).isEmpty()) {
        say(QStringLiteral("the companion did not get idle"));
        return 1;
    }
    // Let both settle: the last upload's answers, the scan's memory release.
    QThread::sleep(2);
    measureIdle(QStringLiteral("window hidden since start"), floor, companion, options.idleSeconds);
    printBreakdown(floor, companion);

    if (!options.showWindow)
        return 0;
    companion.send("show");
    if (companion.waitLine(QStringLiteral("hidden-again"), 10'000).isEmpty()) {
        say(QStringLiteral("the companion did not show its window"));
        return 1;
    }
    QThread::sleep(2);
    measureIdle(QStringLiteral("after the window was shown for a second and hidden"), floor, companion,
                options.idleSeconds);
    printBreakdown(floor, companion);

    if (options.latencyFiles <= 0)
        return 0;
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
    if (argc > 1 && qstrcmp(argv[1], "floor") == 0) {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return floorProgram();
    }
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
        else if (arguments[i] == QLatin1String("--latency"))
            options.latencyFiles = value;
        else if (arguments[i] == QLatin1String("--show"))
            options.showWindow = value != 0;
    }
    return driver(options);
}
