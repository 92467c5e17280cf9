// Nothing is lost when the companion dies at any moment: a child process that
// runs the start of watching is killed with SIGKILL at random moments, first
// with the backend down, then while it uploads; after a run to the end the
// backend holds every multiplayer race of the folder exactly once.
//
// KN_CRASH_TRIALS (default 6) sets the number of trials, KN_CRASH_SEED repeats
// the kill moments of an earlier run (its seed is printed).
#include "sync_test_helpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRaces = 40;

struct ChildRun {
    bool killed = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
    QByteArray output;
};

} // namespace

class TestSyncControllerCrash : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    QSet<QString> m_expected;
    qsizetype m_leftoverTemporaries = 0;

    QString results() const { return m_root.filePath(QStringLiteral("Results")); }

    // Runs the child against `baseUrl`; kills it after `killAfterMs` unless it ended.
    // The event loop runs meanwhile, so that the fake backend answers.
    ChildRun runChild(const QString& baseUrl, const QString& support, const FakeBackend::Session& session,
                      std::optional<qint64> killAfterMs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(KN_CRASH_CHILD_PATH),
                    {"--backend", baseUrl, "--support", support, "--results", results(), "--user",
                     session.userId, "--access", session.accessToken, "--refresh", session.refreshToken,
                     "--driver", QStringLiteral("Ann Driver")});
        ChildRun run;
        if (!child.waitForStarted(10'000))
            qFatal("the crash child did not start");
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = killAfterMs.value_or(120'000);
        (void)QTest::qWaitFor(
            [&] { return child.state() == QProcess::NotRunning || clock.elapsed() >= limit; },
            int(limit) + 1000);
        if (child.state() != QProcess::NotRunning) {
            child.kill(); // SIGKILL
            child.waitForFinished(10'000);
            run.killed = true;
        }
        run.elapsedMs = clock.elapsed();
        run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        run.output = child.readAllStandardOutput();
        return run;
    }

    // Every entry left in the queue is a whole JSON object; nothing was set aside as
    // corrupt. Counts the temporary files a kill left behind (never read as entries).
    void checkQueueFiles(const QString& support) {
        const QDir queue(QDir(support).filePath(QStringLiteral("queue")));
        m_leftoverTemporaries += queue.entryList({QStringLiteral("*.tmp")}, QDir::Files).size();
        for (const QString& name : queue.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            const QByteArray bytes = readBytes(queue.filePath(name));
            const Json decoded = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            QVERIFY2(decoded.is_object(), qPrintable(name + QStringLiteral(": ") + QString::fromUtf8(bytes)));
        }
        QCOMPARE(queue.entryList({QStringLiteral("*.corrupt")}, QDir::Files), QStringList());
        QCOMPARE(queue.entryList({QStringLiteral("*.mismatched")}, QDir::Files), QStringList());
    }

private slots:
    void initTestCase() {
#ifndef Q_OS_LINUX
        QSKIP("the kill test runs on Linux");
#endif
        // Races, plus files that must never reach the backend, plus a copy of a race.
        for (int i = 0; i < kRaces; ++i) {
            const QString guid = QString::number(1'748'600'000 + i);
            writeBytes(QDir(results()).filePath(QStringLiteral("race_%1-R1.xml").arg(i)),
                       raceXml(RaceFixture{guid}));
            m_expected.insert(QStringLiteral("lmu-") + guid);
        }
        writeBytes(QDir(results()).filePath(QStringLiteral("copy-R1.xml")),
                   raceXml(RaceFixture{"1748600000"}));
        for (int i = 0; i < 3; ++i) {
            RaceFixture single{QString::number(1'748'700'000 + i)};
            single.setting = QStringLiteral("Race Weekend");
            writeBytes(QDir(results()).filePath(QStringLiteral("single_%1-R1.xml").arg(i)), raceXml(single));
            RaceFixture watched{QString::number(1'748'800'000 + i)};
            watched.driver = QStringLiteral("Someone Else");
            writeBytes(QDir(results()).filePath(QStringLiteral("watched_%1-R1.xml").arg(i)),
                       raceXml(watched));
        }
        writeBytes(QDir(results()).filePath(QStringLiteral("broken-R1.xml")), "<rFactorXML><RaceResults>");
    }

    void nothingLostOnACrash() {
        const int trials = qEnvironmentVariableIsSet("KN_CRASH_TRIALS")
                               ? qEnvironmentVariableIntValue("KN_CRASH_TRIALS")
                               : 6;
        const quint32 seed = qEnvironmentVariableIsSet("KN_CRASH_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("KN_CRASH_SEED"))
                                 : QRandomGenerator::system()->generate();
        qInfo("seed %u, %d trials", seed, trials);
        QRandomGenerator random(seed);

        // How long whole runs take, down and up, so that kills fall inside them.
        const QString down = unreachableBaseUrl();
        QTemporaryDir calibration;
        const FakeBackend::Session calibrationSession =
            m_backend.createSession(QStringLiteral("calibration"));
        const ChildRun downRun = runChild(down, calibration.path(), calibrationSession, std::nullopt);
        QCOMPARE(downRun.exitCode, 0);
        QCOMPARE(downRun.output.trimmed(), QByteArray("synced=0 queued=40 flushed=0"));
        const ChildRun upRun =
            runChild(m_backend.baseUrl(), calibration.path(), calibrationSession, std::nullopt);
        QCOMPARE(upRun.exitCode, 0);
        qInfo("a whole run takes %lld ms with the backend down, %lld ms up", downRun.elapsedMs,
              upRun.elapsedMs);

        int killedDown = 0;
        int killedUp = 0;
        for (int trial = 0; trial < trials; ++trial) {
            QTemporaryDir support;
            const FakeBackend::Session session =
                m_backend.createSession(QStringLiteral("user-%1").arg(trial));
            // Down as a refused connection, or as a backend that answers 503.
            const bool refused = trial % 2 == 0;
            if (!refused)
                for (BackendCall call : {BackendCall::upsertJournalEntries, BackendCall::upsertLinkedAccount,
                                         BackendCall::fetchLinkedAccount, BackendCall::recomputeAggregates})
                    m_backend.scriptAlways(call, ScriptedReply::withStatus(503));
            const qint64 killDown = random.bounded(qint64(downRun.elapsedMs * 12 / 10) + 1);
            killedDown +=
                runChild(refused ? down : m_backend.baseUrl(), support.path(), session, killDown).killed;
            m_backend.clearScripts();
            checkQueueFiles(support.path());
            QVERIFY(m_backend.rows(session.userId).isEmpty());

            // Two crashes while it uploads: between an upload and its record, an ack, ...
            QList<qint64> killsUp;
            for (int attempt = 0; attempt < 2; ++attempt) {
                killsUp << random.bounded(qint64(upRun.elapsedMs) + 1);
                killedUp += runChild(m_backend.baseUrl(), support.path(), session, killsUp.last()).killed;
                checkQueueFiles(support.path());
            }

            const ChildRun last = runChild(m_backend.baseUrl(), support.path(), session, std::nullopt);
            QCOMPARE(last.exitCode, 0);
            checkQueueFiles(support.path());
            QCOMPARE(QDir(QDir(support.path()).filePath(QStringLiteral("queue")))
                         .entryList({QStringLiteral("*.json")}, QDir::Files),
                     QStringList());

            const QStringList stored = guidsOf(m_backend.rows(session.userId));
            const QSet<QString> unique(stored.cbegin(), stored.cend());
            QCOMPARE(stored.size(), unique.size()); // exactly once
            if (unique != m_expected)
                QFAIL(
                    qPrintable(QStringLiteral("trial %1 (seed %2, kills at %3, %4 ms): %5 of %6 races stored")
                                   .arg(trial)
                                   .arg(seed)
                                   .arg(killDown)
                                   .arg(QString::number(killsUp[0]) + QStringLiteral(" and ") +
                                        QString::number(killsUp[1]))
                                   .arg(unique.size())
                                   .arg(m_expected.size())));
        }
        qInfo("%d trials: %d of %d runs killed while the backend was down, %d of %d while uploading; "
              "every race stored once; %lld temporary queue files seen after kills",
              trials, killedDown, trials, killedUp, 2 * trials, qlonglong(m_leftoverTemporaries));
    }
};

QTEST_GUILESS_MAIN(TestSyncControllerCrash)
#include "tst_sync_controller_crash.moc"
