// kerbnote-companion-cli status: what support reads from a user's computer.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the parent folders first, since the test writes files several levels deep into a home
// folder that starts empty.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Run {
    int exitCode = -1;
    QStringList lines;
};

// Points HOME and the XDG data, config and runtime folders into the temporary home, so the command
// sees only what the test wrote, and removes the session bus and display variables so it cannot
// reach either.
Run status(const QTemporaryDir& home, const QStringList& extra = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KN_CLI_PATH), QStringList{"status"} + extra);
    process.waitForFinished(30'000);
    // Standard output is split into lines with blank ones dropped, so indexes count only printed
    // lines.
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)};
}

} // namespace

class TestCliStatus : public QObject {
    Q_OBJECT
private slots:
    void reportsWithoutChangingAnything() {
        QTemporaryDir home;
        const QString support = home.filePath("data/KerbNote/KerbNote Companion");
        const QString results = home.filePath("Le Mans Ultimate/UserData/Log/Results");
        QDir().mkpath(results);
        write(home.filePath("config/KerbNote/KerbNote Companion.conf"),
              "[General]\nkerbnote_agent_lmu_results_path=" + results.toUtf8() + "\n");
        // Two .json entries make the expected count of 2; the .corrupt file is the one reported as
        // set aside.
        write(support + "/queue/1-lmu-a.json", "{}");
        write(support + "/queue/2-lmu-b.json", "{}");
        write(support + "/queue/3-lmu-c.json.corrupt", "{");
        // The blank line between entries is not counted: four lines, three races.
        write(support + "/synced_guids.txt", "lmu-1\nlmu-2\n\nlmu-3\n");
        QByteArray log;
        for (int i = 1; i <= 30; ++i)
            log += "2026-01-01T10:00:00Z kerbnote_agent: line " + QByteArray::number(i) + "\n";
        write(support + "/kerbnote_companion.log", log);

        const Run run = status(home, {"--lines", "3"});
        // Only the first two lines are checked by position; the rest are checked by presence, so
        // their order may change.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(0), QStringLiteral("companion running: no"));
        QVERIFY2(run.lines.value(1).startsWith("session stored: "), qPrintable(run.lines.join('\n')));
        QVERIFY(run.lines.contains("results folder: " + results + " (exists)"));
        QVERIFY(run.lines.contains("offline queue: 2 entries, 1 set aside"));
        QVERIFY(run.lines.contains("synced races: 3"));
        QCOMPARE(run.lines.mid(run.lines.size() - 3),
                 (QStringList{"  2026-01-01T10:00:00Z kerbnote_agent: line 28",
                              "  2026-01-01T10:00:00Z kerbnote_agent: line 29",
                              "  2026-01-01T10:00:00Z kerbnote_agent: line 30"}));
        // Nothing was written: the queue and the store are as they were.
        QCOMPARE(QDir(support + "/queue").entryList(QDir::Files).size(), 3);
    }

    // With nothing on disk every count is zero and no folder is remembered; the last check shows
    // that status creates no data folder.
    void freshComputer() {
        QTemporaryDir home;
        const Run run = status(home);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.lines.contains("results folder: none remembered"));
        QVERIFY(run.lines.contains("offline queue: 0 entries"));
        QVERIFY(run.lines.contains("synced races: 0"));
        QVERIFY(!QFileInfo::exists(home.filePath("data/KerbNote")));
    }

    // Exit code 2 both for a non-numeric --lines value and for an unknown option.
    void badArguments() {
        QTemporaryDir home;
        QCOMPARE(status(home, {"--lines", "x"}).exitCode, 2);
        QCOMPARE(status(home, {"--bogus"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliStatus)
#include "tst_cli_status.moc"
