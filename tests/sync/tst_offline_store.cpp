/*
 * Tests OfflineQueue and SyncedGuidsStore in a temporary support folder. makeQueue gives each
 * queue callbacks for the current user, the support path and a clock that returns m_now and then
 * increments it, so each clock call gets the next millisecond. QTest runs init before every test
 * function and every data row; it deletes the queue folder and the synced-GUIDs file and resets
 * the user and the clock. The queue tests cover entry naming by exact GUID, reading older file
 * names, deduplication, setting aside corrupt entries, ack and clear. The store tests cover the
 * appended line format, deduplication on load, GUIDs that would not read back, torn appends and
 * paths that are not regular files.
 */
#include "support/test_support.h"
#include "sync/offline_queue.h"
#include "sync/synced_guids_store.h"
#include "util/errors.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace kn;

namespace {

// Key order matters: enqueueWritesOneFilePerGuid compares the written file byte for byte in this
// order.
Json payload(const std::string& guid, const std::string& user = "user-1") {
    return Json{{"user_id", user}, {"lmu_result_guid", guid}, {"sim_id", 7}};
}

QStringList filesIn(const QString& dir) {
    // Hidden and system entries are listed too. Sorting by name puts entries in clock order, since
    // every prefix has the same number of digits.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The name enqueue gives an entry.
QString entryName(qint64 millis, const char* guid) {
    // The expected name is built with the queue's own _entryKey, so tests do not depend on the
    // key's form.
    return QStringLiteral("%1-%2.json").arg(millis).arg(OfflineQueue::_entryKey(QString::fromUtf8(guid)));
}

} // namespace

class TestOfflineStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_support;
    qint64 m_now = 1700000000000;
    std::optional<QString> m_user = QStringLiteral("user-1");

    OfflineQueue makeQueue() {
        // The clock increments after each read, so the first call gives m_now's starting value and
        // the second gives that value plus one.
        return OfflineQueue([this] { return m_user; }, [this] { return m_support.path(); },
                            [this] { return m_now++; });
    }
    QString queueDir() const { return m_support.filePath(QStringLiteral("queue")); }

private slots:
    void init() {
        QDir(queueDir()).removeRecursively();
        QFile::remove(m_support.filePath(QStringLiteral("synced_guids.txt")));
        m_user = QStringLiteral("user-1");
        m_now = 1700000000000;
    }

    void safeGuid_data() {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("safe");
        // Only ASCII letters and digits are kept: "-" and ":" are dropped, as "é" is in the next
        // row.
        QTest::newRow("date time") << "lmu-2024-05-12:18:15"
                                   << "lmu202405121815";
        QTest::newRow("non-ascii letters go") << QString::fromUtf8("lmu-é1") << "lmu1";
        QTest::newRow("cut to 80") << QString(100, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
    }
    void safeGuid() {
        QFETCH(QString, guid);
        QFETCH(QString, safe);
        QCOMPARE(OfflineQueue::_safeGuid(guid), safe);
    }

    // One entry per exact GUID, even when two GUIDs read alike once the
    // characters a file name cannot hold are dropped.
    void enqueueWritesOneFilePerGuid() {
        OfflineQueue queue = makeQueue();
        // "lmu-1_2" and "lmu-12" both reduce to "lmu12" but must still get separate files, told
        // apart by the key after the readable part.
        test::runSync(queue.enqueue(QStringLiteral("lmu-1_2"), payload("lmu-1_2")));
        test::runSync(queue.enqueue(QStringLiteral("lmu-12"), payload("lmu-12")));
        // A repeat of an already queued GUID adds no file.
        test::runSync(queue.enqueue(QStringLiteral("lmu-12"), payload("lmu-12")));
        const QStringList files = filesIn(queueDir());
        QCOMPARE(files.size(), 2);
        // The first file, prefix ...000, belongs to lmu-1_2, as the content check below confirms.
        QVERIFY2(files[0].startsWith("1700000000000-lmu12-") && files[1].startsWith("1700000000001-lmu12-"),
                 qPrintable(files.join(' ')));
        QFile file(QDir(queueDir()).filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray(R"({"user_id":"user-1","lmu_result_guid":"lmu-1_2","sim_id":7})"));
        // A fresh queue object learns the known GUIDs from the file names.
        OfflineQueue again = makeQueue();
        // The new object has no memory of its own, so it must learn from the folder that lmu-1_2
        // is already queued.
        test::runSync(again.enqueue(QStringLiteral("lmu-1_2"), payload("lmu-1_2")));
        QCOMPARE(filesIn(queueDir()).size(), 2);
        QStringList guids;
        for (const QueuedPayload& entry : test::runSync(again.pending()))
            guids << QString::fromStdString(entry.payload["lmu_result_guid"].get<std::string>());
        // pending returns entries in file-name order, which is enqueue order.
        QCOMPARE(guids, (QStringList{"lmu-1_2", "lmu-12"}));
    }

    // Entries written under the earlier names ("{millis}-{readable part}.json")
    // are still read; queueing the same GUID again leaves one row.
    void entriesOfEarlierVersions() {
        const QDir dir(queueDir());
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        // An older name without the key. Its readable part "lmu12" fits both GUIDs, so only the
        // file's content shows it holds lmu-1_2.
        writeFile(dir.filePath("1600000000000-lmu12.json"), jsonBytes(payload("lmu-1_2")));
        OfflineQueue queue = makeQueue();
        // lmu-12 gets a file of its own and is not taken for the older entry.
        test::runSync(queue.enqueue(QStringLiteral("lmu-12"), payload("lmu-12")));
        // lmu-1_2 is recognised from the older file and adds no second one.
        test::runSync(queue.enqueue(QStringLiteral("lmu-1_2"), payload("lmu-1_2")));
        QStringList guids;
        for (const QueuedPayload& entry : test::runSync(queue.pending()))
            guids << QString::fromStdString(entry.payload["lmu_result_guid"].get<std::string>());
        // The older entry comes first because its prefix is the smallest.
        QCOMPARE(guids, (QStringList{"lmu-1_2", "lmu-12"}));
        QCOMPARE(filesIn(queueDir()).size(), 2);
    }

    void enqueueWithoutUserFails() {
        // The user callback now returns no value, as it does with no signed-in session.
        m_user.reset();
        OfflineQueue queue = makeQueue();
        try {
            test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
            QFAIL("expected a state error");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("enqueue called without an active user session"));
        }
        // The failed enqueue leaves no file behind.
        QVERIFY(filesIn(queueDir()).isEmpty());
    }

    void pendingSetsAsideAndDeduplicates() {
        OfflineQueue queue = makeQueue();
        test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
        test::runSync(queue.enqueue(QStringLiteral("lmu-2"), payload("lmu-2")));
        const QDir dir(queueDir());
        // Not JSON: renamed with the .corrupt suffix.
        writeFile(dir.filePath("1700000000005-lmu3.json"), "{not json");
        // Valid JSON but not an object: not returned, and kept under its own name.
        writeFile(dir.filePath("1700000000006-lmu4.json"), "[1,2]");
        // A second file for lmu-1: it is removed, and the earlier entry by name is kept.
        writeFile(dir.filePath("1700000000007-lmu1copy.json"), jsonBytes(payload("lmu-1")));
        // Invalid UTF-8 inside the string: set aside as corrupt.
        writeFile(dir.filePath("1700000000008-lmu5.json"), "{\"lmu_result_guid\":\"\xff\"}");
        // The .tmp and upper-case .JSON files are neither read nor changed.
        writeFile(dir.filePath("1700000000009-lmu6.json.tmp"), "{half");
        writeFile(dir.filePath("1700000000010-lmu7.JSON"), jsonBytes(payload("lmu-7")));

        const QList<QueuedPayload> entries = test::runSync(queue.pending());
        QStringList guids;
        for (const QueuedPayload& entry : entries)
            guids << QString::fromStdString(entry.payload["lmu_result_guid"].get<std::string>());
        QCOMPARE(guids, (QStringList{"lmu-1", "lmu-2"}));
        // The duplicate copy of lmu-1 is gone from the listing.
        QCOMPARE(filesIn(queueDir()),
                 (QStringList{entryName(1700000000000, "lmu-1"), entryName(1700000000001, "lmu-2"),
                              "1700000000005-lmu3.json.corrupt", "1700000000006-lmu4.json",
                              "1700000000008-lmu5.json.corrupt", "1700000000009-lmu6.json.tmp",
                              "1700000000010-lmu7.JSON"}));
        // A GUID set aside as corrupt can be queued again.
        test::runSync(queue.enqueue(QStringLiteral("lmu-3"), payload("lmu-3")));
        // The two enqueues took clock values ...000 and ...001 and pending took none, so this
        // entry is named with ...002.
        QVERIFY(filesIn(queueDir()).contains(entryName(1700000000002, "lmu-3")));
    }

#ifdef Q_OS_UNIX
    // Only what was read and does not decode is set aside: too deep, too large.
    // What cannot be read now (here: not a regular file, which also must neither
    // block nor be read without end) stays for a later call.
    void pendingReadsOnlyWhatItCan() {
        OfflineQueue queue = makeQueue();
        test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
        const QDir dir(queueDir());
        // Valid but nested 100000 deep: set aside as corrupt.
        writeFile(dir.filePath("1700000000005-lmu3.json"),
                  QByteArray(100'000, '[') + QByteArray(100'000, ']'));
        // kMaxEntryBytes - 2 spaces plus "{}" is exactly the cap, so it is read as an empty
        // object.
        writeFile(dir.filePath("1700000000006-lmu4.json"),
                  QByteArray(OfflineQueue::kMaxEntryBytes - 2, ' ') + "{}");
        // One byte over the cap: set aside as corrupt.
        writeFile(dir.filePath("1700000000007-lmu5.json"),
                  QByteArray(OfflineQueue::kMaxEntryBytes - 1, ' ') + "{}");
        const QString fifo = dir.filePath("1700000000008-lmu6.json");
        // A FIFO with no writer must be skipped, not opened and waited on.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A link to /dev/zero must not be read without end. It is kept because it is not a regular
        // file.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("1700000000009-lmu7.json")));

        // Capture starts just before pending, so only its log lines count.
        test::LogCapture logs;
        const QList<QueuedPayload> entries = test::runSync(queue.pending());
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].payload == payload("lmu-1"));
        QVERIFY(entries[1].payload == Json::object()); // exactly the cap
        QCOMPARE(filesIn(queueDir()),
                 (QStringList{entryName(1700000000000, "lmu-1"), "1700000000005-lmu3.json.corrupt",
                              "1700000000006-lmu4.json", "1700000000007-lmu5.json.corrupt",
                              "1700000000008-lmu6.json", "1700000000009-lmu7.json"}));
        // One line for the FIFO and one for the /dev/zero link.
        QCOMPARE(logs.lines("kerbnote_agent.sync").size(), 2);
        for (const QString& line : logs.lines("kerbnote_agent.sync"))
            QVERIFY2(
                line.startsWith(QLatin1String("queue entry cannot be read now, kept for a later flush: ")) &&
                    line.endsWith(QLatin1String(": not a regular file")),
                qPrintable(line));
    }
#endif

    void ackAndClear() {
        OfflineQueue queue = makeQueue();
        test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
        const auto entries = test::runSync(queue.pending());
        QCOMPARE(entries.size(), 1);
        // ack deletes the entry's file.
        test::runSync(queue.ack(entries.first()));
        QVERIFY(filesIn(queueDir()).isEmpty());
        test::runSync(queue.ack(entries.first())); // a second ack does not fail
        test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
        // Temporary and corrupt leftovers must also go when the queue is cleared.
        writeFile(QDir(queueDir()).filePath("x.json.tmp"), "{");
        writeFile(QDir(queueDir()).filePath("y.json.corrupt"), "{");
        test::runSync(queue.clear());
        QVERIFY(filesIn(queueDir()).isEmpty());
        // After clear, the same GUID is written again, so clear also forgets the GUIDs it knew.
        test::runSync(queue.enqueue(QStringLiteral("lmu-1"), payload("lmu-1")));
        QCOMPARE(filesIn(queueDir()).size(), 1);
    }

    void syncedGuids() {
        SyncedGuidsStore store([this] { return m_support.path(); });
        // A missing file loads as an empty set.
        QVERIFY(test::runSync(store.load()).isEmpty());
        test::runSync(store.add(QStringLiteral("lmu-1")));
        // add appends every time, so the file holds duplicates that load merges into one set
        // entry.
        test::runSync(store.add(QStringLiteral("lmu-1")));
        QFile file(store._file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("lmu-1\nlmu-1\n"));
        file.close();
        QCOMPARE(test::runSync(store.load()), QSet<QString>{"lmu-1"});

        // One accepted batch: its lines in order, after the earlier ones.
        test::runSync(store.addAll({QStringLiteral("lmu-2"), QStringLiteral("lmu-3")}));
        // An empty batch writes nothing.
        test::runSync(store.addAll({}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("lmu-1\nlmu-1\nlmu-2\nlmu-3\n"));
        file.close();

        // On load, surrounding whitespace, including the "\r" of a CRLF ending, is trimmed and
        // empty lines are skipped.
        writeFile(store._file(), "  lmu-a \r\n\nlmu-b\n");
        QCOMPARE(test::runSync(store.load()), (QSet<QString>{"lmu-a", "lmu-b"}));
        test::runSync(store.clear());
        // clear deletes the file rather than emptying it.
        QVERIFY(!QFile::exists(store._file()));
        QVERIFY(test::runSync(store.load()).isEmpty());
    }

    // A GUID is stored only as a line that reads back as the same GUID; one that
    // would not (a line break from "&#10;" in the file) would make its race upload
    // again at every start, and a line break would also forge a second GUID.
    void syncedGuidsStoreOnlyWhatReadsBack_data() {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<bool>("stored");
        QTest::newRow("plain") << "2024-03-31 14:02:11|Spa|R1" << true;
        QTest::newRow("non-ascii and inner space") << QString::fromUtf8("Le Mans – Spa 🏁") << true;
        // An inner "\r" survives trimming, so it reads back unchanged.
        QTest::newRow("carriage return inside") << "a\rb" << true;
        QTest::newRow("line break inside") << "2024/03/31 14:02\nlmu-forged" << false;
        // A trailing "\r" or leading space would be trimmed on load, and an empty GUID would be
        // skipped, so none of these can be stored.
        QTest::newRow("ends in carriage return") << "lmu-7\r" << false;
        QTest::newRow("leading space") << " lmu-7" << false;
        QTest::newRow("empty") << "" << false;
    }
    void syncedGuidsStoreOnlyWhatReadsBack() {
        QFETCH(QString, guid);
        QFETCH(bool, stored);
        SyncedGuidsStore store([this] { return m_support.path(); });
        test::runSync(store.add(guid));
        // The rejected GUID sits mid-batch: its neighbours must still be stored.
        test::runSync(store.addAll({QStringLiteral("lmu-0"), guid, QStringLiteral("lmu-1")}));
        const QSet<QString> expected =
            stored ? QSet<QString>{"lmu-0", guid, "lmu-1"} : QSet<QString>{"lmu-0", "lmu-1"};
        QCOMPARE(test::runSync(store.load()), expected);
    }

    // An append cut short by a kill leaves a torn last line; the next GUID goes on a
    // line of its own instead of being glued onto it.
    void syncedGuidsAfterTornAppend() {
        SyncedGuidsStore store([this] { return m_support.path(); });
        // The file ends without a newline, as a cut-off append would leave it.
        writeFile(store._file(), "lmu-1\nlmu-2");
        test::runSync(store.add(QStringLiteral("lmu-3")));
        test::runSync(store.addAll({QStringLiteral("lmu-4")}));
        // lmu-2 stays whole and lmu-3 is not appended onto it.
        QCOMPARE(test::runSync(store.load()), (QSet<QString>{"lmu-1", "lmu-2", "lmu-3", "lmu-4"}));
    }

#ifdef Q_OS_UNIX
    // A pipe would hang the start (no writer comes) and a device would be read
    // without end: neither is read nor written, and the log says why.
    void syncedGuidsFileThatIsNoFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
    }
    void syncedGuidsFileThatIsNoFile() {
        QFETCH(QString, kind);
        SyncedGuidsStore store([this] { return m_support.path(); });
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(store._file()).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), store._file()));
        test::LogCapture logs;
        QVERIFY(test::runSync(store.load()).isEmpty());
        test::runSync(store.add(QStringLiteral("lmu-1")));
        // Exactly one log line is expected across both load and add.
        QCOMPARE(logs.lines("kerbnote_agent.sync"),
                 QStringList{"synced GUIDs not read (not a regular file); races may upload again"});
        // Removes the FIFO or the link itself, not the link's target.
        QFile::remove(store._file());
    }
#endif
};

QTEST_GUILESS_MAIN(TestOfflineStore)
#include "tst_offline_store.moc"
