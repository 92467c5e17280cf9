/*
 * Shared helpers for the sync tests. RaceFixture and raceXml build result-file XML; the file
 * helpers write, read and re-date files; guidOf and guidsOf pull GUIDs from journal rows. Setup
 * links a SyncRig to a FakeBackend with a session, a manual clock and temporary support and
 * Results folders. It then clears the backend's recorded requests, so each test sees only the
 * calls it makes itself.
 */
#pragma once

#include "support/fake_backend.h"
#include "support/sync_rig.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace kn::test {

// One race of a generated result file; the GUID is "lmu-" + dateTime.
struct RaceFixture {
    QString dateTime;
    QString setting = QStringLiteral("Multiplayer");
    QString driver = QStringLiteral("Ann Driver");
    QString timeString = QStringLiteral("2025/05/30 20:15:30");
    QString track = QStringLiteral("Circuit de la Sarthe");
    // The finishing place of the named driver. A fixed rival always takes position 1.
    int position = 2;
};

inline QByteArray raceXml(const RaceFixture& race) {
    // The five-string arg fills %1 to %5 in one pass. The following arg(int) then fills the only
    // marker left, %6.
    return QStringLiteral("<rFactorXML><RaceResults><Setting>%1</Setting><TrackVenue>%2</TrackVenue>"
                          "<Race><DateTime>%3</DateTime><TimeString>%4</TimeString>"
                          "<Driver><Name>Bob Rival</Name><Position>1</Position></Driver>"
                          "<Driver><Name>%5</Name><CarType>Porsche 963</CarType><CarClass>Hyper</CarClass>"
                          "<Position>%6</Position></Driver></Race></RaceResults></rFactorXML>\n")
        .arg(race.setting, race.track, race.dateTime, race.timeString, race.driver)
        .arg(race.position)
        .toUtf8();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    // Parent folders are created first, so a file can go into a folder that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open or a short write stops the whole test process through qFatal.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives empty bytes, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void setModified(const QString& path, const QDateTime& time) {
    QFile file(path);
    // The file must be open for setFileTime. ReadWrite is used because it keeps the contents,
    // where WriteOnly would truncate them.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of %s", qPrintable(path));
}

inline QString fixtureText(const QString& name) {
    // Reads from the "sync" fixture area. A missing fixture gives an empty string.
    return QString::fromUtf8(readBytes(fixturePath(QStringLiteral("sync"), name)));
}

// The text after "network: " when a request meets ScriptedReply::dropped().
inline const QString kDroppedConnection = QStringLiteral("Connection closed");

// A loopback address where nothing listens: every request is refused.
inline QString unreachableBaseUrl() {
    // Binds a free loopback port only to learn its number. After close() nothing listens there, so
    // connections are refused unless another process happens to take the port.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("no free port");
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

inline QString guidOf(const Json& row) {
    // A row without the key gives an empty string.
    return QString::fromStdString(row.value("lmu_result_guid", std::string()));
}

inline QStringList guidsOf(const QList<Json>& rows) {
    QStringList guids;
    for (const Json& row : rows)
        guids << guidOf(row);
    return guids;
}

inline QStringList describeAll(const QList<ActivityRecord>& records) {
    QStringList texts;
    for (const ActivityRecord& record : records)
        texts << record.fileName + QStringLiteral(": ") + describe(record.outcome);
    return texts;
}

// A paired controller against the fake backend (or, when `backendDown`, against
// a second one that drops every connection), with temporary support and Results folders.
struct Setup {
    QTemporaryDir support;
    QTemporaryDir root;
    FakeBackend backend;
    // Used only when backendDown is set. It then replies to every call with a dropped connection.
    FakeBackend down;
    ManualClock clock{KnDateTime::fromUtcFields(2025, 6, 1, 10, 30, 0, 123)};
    QString user = QStringLiteral("user-a");
    std::unique_ptr<SyncRig> rig;

    explicit Setup(bool backendDown = false) {
        BackendSettings settings = backend.settings();
        if (backendDown) {
            down.scriptEveryCall(ScriptedReply::dropped());
            // Only the base URL changes. The other settings still come from the main backend.
            settings.baseUrl = down.baseUrl();
        }
        rig = std::make_unique<SyncRig>(settings, support.path(), clock);
        // The session is always created on the main backend, even when requests go to the down
        // one.
        const FakeBackend::Session session = backend.createSession(user);
        rig->adoptSession(session.accessToken, session.refreshToken, user);
        QDir().mkpath(results());
        // Removes the session-creation calls from the record, so request checks in tests start
        // empty.
        backend.clearRequests();
    }
    // The rig is destroyed first, while the backends, clock and folders it uses still exist.
    ~Setup() { rig.reset(); }

    // The Results folder sits at UserData/Log/Results under the temporary root.
    QString results() const { return root.filePath(QStringLiteral("UserData/Log/Results")); }
    QString resultFile(const QString& name) const { return QDir(results()).filePath(name); }
    // Writes a race into the Results folder; returns its path.
    QString addRace(const QString& name, const RaceFixture& race) {
        const QString path = resultFile(name);
        writeBytes(path, raceXml(race));
        return path;
    }
    QString addFixture(const QString& name, const QString& fixture) {
        const QString path = resultFile(name);
        // Copies the fixture's bytes. A missing fixture gives an empty result file.
        writeBytes(path, readBytes(fixturePath(QStringLiteral("sync"), fixture)));
        return path;
    }
    // The journal request bodies the backend received, as GUID lists.
    QList<QStringList> journalBatches() const {
        QList<QStringList> batches;
        // One list per upsert request, in the order received, each holding its rows' GUIDs in body
        // order.
        for (const RecordedRequest& request : backend.requests(BackendCall::upsertJournalEntries)) {
            QStringList guids;
            for (const Json& row : request.json())
                guids << guidOf(row);
            batches << guids;
        }
        return batches;
    }
};

} // namespace kn::test
