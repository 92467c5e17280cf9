// The companion program itself: one per user, a second launch hands over and
// ends, a crash leaves nothing that blocks the next start.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

class Companion {
public:
    // Gives each launch the same temporary home, so all instances in one test share the lock and
    // socket location; offscreen lets the window open without a display.
    Companion(const QTemporaryDir& home, QStringList arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // No secure store: the start-up goes on without one.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        m_process.setProcessEnvironment(env);
        // Merged channels let output() see stderr as well as stdout.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(KN_COMPANION_PATH), arguments);
    }
    // Kills a launch that is still running when the test ends, so a failed check leaves no process
    // behind.
    ~Companion() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // readAll drains the pipe, so text is kept in m_seen and every call returns all output since
    // the start.
    QString output() {
        m_seen += QString::fromUtf8(m_process.readAll());
        return m_seen;
    }
    // Polls the output while the event loop runs, until the text shows up or the timeout passes
    // (20 s by default).
    bool waitForOutput(const QString& text, int timeoutMs = 20'000) {
        return QTest::qWaitFor([&] { return output().contains(text); }, timeoutMs);
    }
    bool waitForExit(int timeoutMs = 20'000) { return m_process.waitForFinished(timeoutMs); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    void killHard() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QString m_seen;
};

} // namespace

class TestCompanionProcess : public QObject {
    Q_OBJECT
private slots:
    void onePerUserAndCrashRestart() {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("run")));
        // The runtime folder gets owner-only permissions before any launch uses it.
        QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        Companion first(home, {"--startup"});
        // The start-up runs to its end, whatever the secure store says.
        QVERIFY2(first.waitForOutput("package channel: side-loaded"), qPrintable(first.output()));
        // Either outcome is accepted; the test only needs the start-up to have finished.
        QVERIFY(first.output().contains("bootstrap state: AuthState.") ||
                first.output().contains("bootstrap failed: "));

        // Without arguments the second launch must hand over to the first and end normally with
        // code 0, and the first must log the request.
        Companion second(home, {});
        QVERIFY(second.waitForExit());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.output().contains("already running; handed over"), qPrintable(second.output()));
        QVERIFY(first.waitForOutput("another launch asked for the window"));

        // A start at sign-in while the first runs also ends with code 0.
        Companion atSignIn(home, {"--startup"});
        QVERIFY(atSignIn.waitForExit());
        QCOMPARE(atSignIn.exitCode(), 0);

        // A crash leaves the lock and the socket behind; the next start takes over.
        first.killHard();
        // The start-up message shows the new launch got past the leftovers; the launch after it
        // proves that it now holds the lock.
        Companion restarted(home, {"--startup"});
        QVERIFY2(restarted.waitForOutput("package channel: side-loaded"), qPrintable(restarted.output()));
        Companion another(home, {"--startup"});
        QVERIFY(another.waitForExit());
        QCOMPARE(another.exitCode(), 0);
        QVERIFY(another.output().contains("already running"));
    }
};

QTEST_GUILESS_MAIN(TestCompanionProcess)
#include "tst_companion_process.moc"
