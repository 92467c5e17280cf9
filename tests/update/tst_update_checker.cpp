/*
 * Exercises UpdateChecker against a fake backend: the static helpers for version syntax, version
 * order and addresses are checked directly, and checkNow and start are driven against served
 * manifests. Rig pairs the fake backend with a fake preference store and builds each checker from
 * the backend's manifest address, the fixed fallback page and a QtHttpClient with a chosen
 * timeout. The manifest tests check what is offered, which addresses are kept, that one changed
 * signal fires per check and what the update category logs. The dismissal test shares one Rig
 * across several checkers, so the stored dismissed version carries over from one checker to the
 * next.
 */
#include "platform/qt/qt_http_client.h"
#include "support/fake_backend.h"
#include "support/fake_watcher_platform.h"
#include "support/test_support.h"
#include "update/update_checker.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;

// Registers std::optional<QString> and ScriptedReply as meta types so they can be used as QTest
// data columns.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(kn::test::ScriptedReply)

namespace {

// Every checker in these tests is given this fallback page; addresses() also expects
// fallbackDownloadPageFor to produce it both from the site root and from a path with a language
// folder.
const QString kFallback = QStringLiteral("https://kerbnote.app/companion");

// Owns the fake backend and the preference store that each checker refers to, so a Rig must
// outlive every checker it builds.
struct Rig {
    FakeBackend backend;
    FakePreferenceStore preferences;

    // Each call makes a new checker over the same preferences; the timeout goes to the HTTP
    // client, and the failure tests shorten it so that a hanging reply ends quickly.
    std::unique_ptr<UpdateChecker>
    checker(std::chrono::milliseconds timeout = UpdateChecker::kManifestTimeout) {
        return std::make_unique<UpdateChecker>(UpdateChecker::manifestUrlFor(backend.baseUrl()), kFallback,
                                               preferences, std::make_unique<QtHttpClient>(timeout));
    }
};

} // namespace

class TestUpdateChecker : public QObject {
    Q_OBJECT
private slots:
    // Valid means one to three dot-separated decimal components; an empty string, a fourth
    // component, an empty component, a sign, a prefix, a space and a twenty-digit component are
    // all invalid.
    void validVersions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("valid");
        for (const char* v : {"2", "1.1", "1.0.8", "0.0.0", "10.20.30"})
            QTest::newRow(v) << QString::fromLatin1(v) << true;
        // QTest row tags cannot be empty, so the empty string is tagged "empty".
        for (const char* v : {"", "1.0.8.1", "1..2", "v1.0", "1.-1", "1.0.", ".1", "1.0.x", "1. 0", "+1",
                              "99999999999999999999"})
            QTest::newRow(*v ? v : "empty") << QString::fromLatin1(v) << false;
    }
    void validVersions() {
        QFETCH(QString, version);
        QFETCH(bool, valid);
        QCOMPARE(UpdateChecker::_isValidSemver(version), valid);
    }

    // Missing components count as zero, so 1.0 equals 1.0.0. Components compare as numbers, so 10
    // beats 9. An invalid string compares like 0.
    void compare_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("1.1 > 1.0.7") << "1.1"
                                     << "1.0.7" << 1;
        QTest::newRow("1.0 == 1.0.0") << "1.0"
                                      << "1.0.0" << 0;
        QTest::newRow("0.9.9 < 1.0.7") << "0.9.9"
                                       << "1.0.7" << -1;
        QTest::newRow("numbers, not text") << "1.0.10"
                                           << "1.0.9" << 1;
        QTest::newRow("invalid counts as 0") << "banana"
                                             << "0" << 0;
    }
    void compare() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int result = UpdateChecker::_compareSemver(a, b);
        // Only the sign is checked: (result > 0) - (result < 0) maps 5 to 1 and -3 to -1, so any
        // magnitude passes.
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    // What a fetched manifest offers, and what it logs when it is refused.
    void manifest_data() {
        // offered is hasUpdateAvailable after one check; latest, download and notes are the values
        // the checker keeps; logged is the expected prefix of the single log line, and it is empty
        // when nothing may be logged.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<std::optional<QString>>("latest");
        QTest::addColumn<std::optional<QString>>("download");
        QTest::addColumn<std::optional<QString>>("notes");
        QTest::addColumn<QString>("logged");
        const std::optional<QString> none;
        const std::optional<QString> v108("1.0.8");
        // Together the rows require the running version to compare equal to 1.0.7: 1.0.7 is not
        // offered, while 1.0.8 and 1.1 are.
        QTest::newRow("same version") << QByteArray("{\"latest\":\"1.0.7\"}") << false
                                      << std::optional<QString>("1.0.7") << none << none << QString();
        // The download address is kept with its surrounding spaces trimmed, and a min_supported
        // field alongside it does not stop the offer.
        QTest::newRow("newer")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\" https://x.example/setup.exe \","
                          "\"release_notes_url\":\"https://x.example/notes\",\"min_supported\":\"1.0\"}")
            << true << v108 << std::optional<QString>("https://x.example/setup.exe")
            << std::optional<QString>("https://x.example/notes") << QString();
        QTest::newRow("1.1") << QByteArray("{\"latest\":\"1.1\"}") << true << std::optional<QString>("1.1")
                             << none << none << QString();
        QTest::newRow("older") << QByteArray("{\"latest\":\"0.9.9\"}") << false
                               << std::optional<QString>("0.9.9") << none << none << QString();
        // A version that fails the syntax rule is not kept at all, so latestVersion stays empty
        // rather than holding the rejected text.
        QTest::newRow("four pieces") << QByteArray("{\"latest\":\"1.0.7.1\"}") << false << none << none
                                     << none << "manifest missing valid `latest`";
        QTest::newRow("latest not a string") << QByteArray("{\"latest\":108}") << false << none << none
                                             << none << "manifest missing valid `latest`";
        // Blank or non-string address fields are dropped without a log line, and the version is
        // still offered.
        QTest::newRow("blank and non-string addresses")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"   \",\"release_notes_url\":5}") << true
            << v108 << none << none << QString();
        // A manifest never makes the program open a local file or run a program.
        QTest::newRow("local file")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"file:///C:/x/calc.exe\"}") << true << v108
            << none << none << "manifest download_url ignored: not an https address";
        QTest::newRow("plain http notes")
            << QByteArray("{\"latest\":\"1.0.8\",\"release_notes_url\":\"http://x.example/notes\"}") << true
            << v108 << none << none << "manifest release_notes_url ignored: not an https address";
        QTest::newRow("bare path")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"C:\\\\Windows\\\\calc.exe\"}") << true
            << v108 << none << none << "manifest download_url ignored: not an https address";
        // Only the prefix is matched, because the parser's own error text follows the colon.
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << false << none << none << none
                                  << "manifest JSON parse failed: ";
        QTest::newRow("array") << QByteArray("[{\"latest\":\"1.0.8\"}]") << false << none << none << none
                               << "manifest not a JSON object";
        QTest::newRow("scalar") << QByteArray("\"1.0.8\"") << false << none << none << none
                                << "manifest not a JSON object";
        // A leading byte order mark is tolerated, and the body still parses.
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"latest\":\"1.0.8\"}") << true << v108 << none << none << QString();
        // In an https address the host that is contacted is whatever follows the @, so any user
        // information is refused, even when it is empty.
        QTest::newRow("user information in the address")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"https://kerbnote.app@evil.example/dl\"}")
            << true << v108 << none << none << "manifest download_url ignored: it holds user information";
        QTest::newRow("empty user information")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"https://@evil.example/dl\"}") << true
            << v108 << none << none << "manifest download_url ignored: it holds user information";
        // Only the authority is checked for @, so an @ in the path is kept.
        QTest::newRow("@ in the path is fine")
            << QByteArray("{\"latest\":\"1.0.8\",\"download_url\":\"https://x.example/a@b\"}") << true << v108
            << std::optional<QString>("https://x.example/a@b") << none << QString();
        // Invalid UTF-8 anywhere in the body fails the whole parse, even inside a field the
        // checker does not read.
        QTest::newRow("not UTF-8") << QByteArray("{\"latest\":\"1.0.8\",\"x\":\"\xff\"}") << false << none
                                   << none << none << "manifest JSON parse failed: ";
    }
    // Runs one blocking check and compares every kept value with the row.
    void manifest() {
        QFETCH(QByteArray, body);
        QFETCH(bool, offered);
        QFETCH(std::optional<QString>, latest);
        QFETCH(std::optional<QString>, download);
        QFETCH(std::optional<QString>, notes);
        QFETCH(QString, logged);
        Rig rig;
        rig.backend.setManifest(body);
        const auto checker = rig.checker();
        QSignalSpy changed(checker.get(), &UpdateChecker::changed);
        LogCapture log;
        runSync(checker->checkNow());
        QCOMPARE(checker->hasUpdateAvailable(), offered);
        QCOMPARE(checker->latestVersion(), latest);
        QCOMPARE(checker->downloadUrl(), download);
        QCOMPARE(checker->releaseNotesUrl(), notes);
        // Exactly one changed signal fires per check, whether the manifest was accepted or
        // refused.
        QCOMPARE(changed.count(), 1);
        const QStringList lines = log.lines("kerbnote_agent.update");
        // An empty expected prefix means the update category must log nothing; otherwise it must
        // log exactly one line with that prefix.
        if (logged.isEmpty())
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        else
            QVERIFY2(lines.size() == 1 && lines.first().startsWith(logged), qPrintable(lines.join('\n')));
        // Each check makes one manifest request, and that request must go out without an
        // Authorization header.
        QCOMPARE(rig.backend.count(BackendCall::versionManifest), 1);
        QVERIFY(rig.backend.requests(BackendCall::versionManifest).first().header("Authorization").isEmpty());
    }

    // Each row makes the second fetch fail in a different way: an error status, no answer within
    // the timeout, or a malformed body.
    void failedFetchesKeepTheEarlierResult_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404") << ScriptedReply::withStatus(404) << "manifest fetch: HTTP 404";
        QTest::newRow("500") << ScriptedReply::withStatus(500, "{}") << "manifest fetch: HTTP 500";
        // hang holds the reply back, so the fetch ends only when the 300 ms client timeout
        // expires.
        QTest::newRow("no answer") << ScriptedReply::hang() << "manifest fetch failed: ";
        QTest::newRow("malformed") << ScriptedReply::withStatus(200, "{") << "manifest JSON parse failed: ";
    }
    void failedFetchesKeepTheEarlierResult() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, logged);
        Rig rig;
        rig.backend.setManifest("{\"latest\":\"1.0.8\"}");
        const auto checker = rig.checker(300ms);
        runSync(checker->checkNow());
        QVERIFY(checker->hasUpdateAvailable());

        // Only the second check sees the scripted reply; the first check was served the plain
        // manifest.
        rig.backend.script(BackendCall::versionManifest, reply);
        QSignalSpy changed(checker.get(), &UpdateChecker::changed);
        LogCapture log;
        runSync(checker->checkNow());
        // A failed check still emits changed once, and the 1.0.8 offer from the first check
        // remains.
        QCOMPARE(changed.count(), 1);
        QVERIFY(checker->hasUpdateAvailable());
        QCOMPARE(checker->latestVersion(), std::optional<QString>("1.0.8"));
        const QStringList lines = log.lines("kerbnote_agent.update");
        QVERIFY2(lines.size() == 1 && lines.first().startsWith(logged), qPrintable(lines.join('\n')));
        // Releases any reply the fake backend is still holding.
        rig.backend.releaseHeld();
    }

    void dismissalLastsForThatVersionOnly() {
        Rig rig;
        rig.backend.setManifest("{\"latest\":\"1.0.8\"}");
        {
            const auto first = rig.checker();
            first->dismissCurrent(); // nothing offered yet: nothing stored
            QCOMPARE(rig.preferences.writes, 0);
            runSync(first->checkNow());
            QSignalSpy changed(first.get(), &UpdateChecker::changed);
            // Once something is offered, dismissing it hides the offer at once, emits changed once
            // and stores the dismissed version under kDismissedKey.
            first->dismissCurrent();
            QCOMPARE(changed.count(), 1);
            QVERIFY(!first->hasUpdateAvailable());
            QCOMPARE(rig.preferences.values.value(UpdateChecker::kDismissedKey), QStringLiteral("1.0.8"));
        }
        // The next start: still dismissed.
        {
            // A new checker that reads the same preferences behaves like the program's next start.
            const auto second = rig.checker();
            QSignalSpy changed(second.get(), &UpdateChecker::changed);
            // Calling start twice must not fetch twice: the total of two requests counts one from
            // the earlier checkNow and one from these two starts.
            second->start();
            second->start();
            QVERIFY(changed.wait(5000));
            QCOMPARE(rig.backend.count(BackendCall::versionManifest), 2);
            // The version is still known, but it equals the stored dismissal, so it is not
            // offered.
            QCOMPARE(second->latestVersion(), std::optional<QString>("1.0.8"));
            QVERIFY(!second->hasUpdateAvailable());
        }
        // A later version is offered again.
        rig.backend.setManifest("{\"latest\":\"1.0.9\"}");
        const auto third = rig.checker();
        third->start();
        // QTRY_VERIFY keeps the event loop running until the asynchronous fetch begun by start
        // completes.
        QTRY_VERIFY(third->hasUpdateAvailable());
        // The fallback page comes back exactly as it was given to the constructor.
        QCOMPARE(third->fallbackDownloadPage(), kFallback);
    }

    // Destroying the checker ends its fetch; nothing is reported from a half-destroyed object.
    void destroyedWhileFetching() {
        Rig rig;
        rig.backend.script(BackendCall::versionManifest, ScriptedReply::hang());
        auto checker = rig.checker();
        bool notified = false;
        connect(checker.get(), &UpdateChecker::changed, this, [&] { notified = true; });
        LogCapture log;
        checker->start();
        // Waits until the request is really in flight, so the reset happens in the middle of the
        // fetch.
        QVERIFY(rig.backend.waitForRequests(BackendCall::versionManifest, 1));
        checker.reset();
        // Gives the event loop time to deliver any late signal or log line.
        QTest::qWait(50);
        QVERIFY(!notified);
        QVERIFY(log.lines("kerbnote_agent.update").isEmpty());
        rig.backend.releaseHeld();
    }

    // An answer larger than a manifest can be is refused as it arrives, whether
    // its length is announced or it streams without end.
    void oversizedManifest_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced length") << true;
        QTest::newRow("streamed without a length") << false;
    }
    void oversizedManifest() {
        QFETCH(bool, announced);
        Rig rig;
        QTcpServer stream;
        qint64 sent = 0;
        QString url = UpdateChecker::manifestUrlFor(rig.backend.baseUrl());
        // Announced case: the body holds a full cap of padding plus the JSON around it, so its
        // length is over kMaxManifestBytes.
        if (announced) {
            rig.backend.setManifest("{\"latest\":\"1.0.8\",\"pad\":\"" +
                                    QByteArray(UpdateChecker::kMaxManifestBytes, 'x') + "\"}");
        } else {
            // Streamed case: a local TCP server sends headers with no Content-Length and with
            // Connection: close, then keeps extending the string, so the size can only be judged
            // while reading.
            QVERIFY(stream.listen(QHostAddress::LocalHost));
            connect(&stream, &QTcpServer::newConnection, this, [&] {
                QTcpSocket* socket = stream.nextPendingConnection();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                              "{\"latest\":\"1.0.8\",\"pad\":\"");
                // The timer is parented to the socket, so it is destroyed along with the socket.
                auto* pump = new QTimer(socket);
                // Every millisecond it adds 16384 bytes, but only while less than 65536 bytes are
                // still unsent, so the stream keeps pace with the reader without piling up in
                // memory.
                connect(pump, &QTimer::timeout, socket, [socket, &sent] {
                    // Ten times the cap at most, so that a fault cannot run for ever.
                    if (socket->state() == QAbstractSocket::ConnectedState &&
                        socket->bytesToWrite() < 65536 && sent < 10 * UpdateChecker::kMaxManifestBytes) {
                        socket->write(QByteArray(16384, 'x'));
                        sent += 16384;
                    }
                });
                pump->start(1);
            });
            // Points the checker at the local server over plain http, in place of the backend's
            // address.
            url = QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(stream.serverPort());
        }
        // Built directly rather than through Rig, so that its address can be the one chosen above.
        UpdateChecker checker(url, kFallback, rig.preferences, std::make_unique<QtHttpClient>(5s));
        LogCapture log;
        runSync(checker.checkNow());
        // In both cases nothing is kept, and exactly one line names the cap.
        QCOMPARE(checker.latestVersion(), std::nullopt);
        QCOMPARE(log.lines("kerbnote_agent.update"),
                 QStringList{QStringLiteral("manifest fetch failed: the answer is larger than %1 bytes")
                                 .arg(UpdateChecker::kMaxManifestBytes)});
        // Refused as it arrives, not once the whole answer is in.
        if (!announced)
            QVERIFY2(sent < 10 * UpdateChecker::kMaxManifestBytes, "the client read on past the cap");
    }

    // The manifest address is a fixed path under the backend base, with the space in the folder
    // name percent-encoded and the base's trailing slash not doubled.
    void addresses() {
        QCOMPARE(UpdateChecker::manifestUrlFor(QStringLiteral("https://abc.supabase.co/")),
                 QStringLiteral("https://abc.supabase.co/storage/v1/object/public/KerbNote%20Companion/"
                                "companion-version.json"));
        QCOMPARE(UpdateChecker::fallbackDownloadPageFor(QStringLiteral("https://kerbnote.app")), kFallback);
        QCOMPARE(UpdateChecker::fallbackDownloadPageFor(QStringLiteral("https://kerbnote.app/de/")),
                 kFallback);
    }
};

// Runs the tests without a GUI application object; the moc include supplies the meta-object code
// for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
