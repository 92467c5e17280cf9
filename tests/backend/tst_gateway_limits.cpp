// What slow, greedy or hostile clients can hold of the gateway, and what a
// stalled database can: each bound is reached on a gateway with small limits,
// and the gateway serves on afterwards.
#include "backend_harness.h"
#include "platform/qt/qt_http_client.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace kn;
using namespace kn::test;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The publishable key as bytes. It is sent as the apikey header, and pairedAccessToken also sends
// it as the bearer token before any access token exists.
const QByteArray kKey = FakeBackend::kPublishableKey.toUtf8();

} // namespace

class TestGatewayLimits : public QObject {
    Q_OBJECT

    static constexpr int kMaxConnections = 6;
    // 1 MiB. In unfinishedBodiesAreCappedTogether, three partial bodies of 400 KiB each (1200 KiB
    // together) go past it, while one 900 KiB body alone stays under it.
    static constexpr qsizetype kMaxBuffered = 1024 * 1024;

    // Null when no test database is available, and initTestCase then skips every case.
    TestDatabase* m_db = nullptr;
    std::unique_ptr<backend::Gateway> m_gateway;
    QtHttpClient m_http{std::chrono::seconds(10)};

    // Builds a request against the gateway's base URL, and every POST gets the body "{}". A
    // transport failure returns a default-constructed HttpResponse instead of throwing, so a
    // caller compares that default status rather than crashing the slot.
    HttpResponse send(const QByteArray& method, const QString& path, const HttpHeaders& headers) {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(m_gateway->baseUrl() + path);
        request.headers = headers;
        if (method == "POST")
            request.body = "{}";
        try {
            return runSync(m_http.send(request));
        } catch (const HttpTransportException&) {
            return {};
        }
    }
    // An answer from the gateway on a fresh connection: it still serves.
    int freshAnswer() {
        RawConnection probe(m_gateway->port());
        probe.send(rawRequest("GET", "/rest/v1/nothing", {"Connection: close"}));
        // Returns 0 when no answer comes within 5 s. A gateway that still serves answers this
        // unknown path with 404, which is the value the cases compare against.
        if (!probe.waitForAnswer(5s))
            return 0;
        return probe.status();
    }
    // Mints a pairing code for a new user and redeems it through the function endpoint, sending
    // the publishable key as bearer. Any status other than 200, or a body that is not a JSON
    // object, stops the whole run through qFatal. The body is parsed with exceptions off, so
    // malformed text reaches the is_object check instead of throwing.
    QByteArray pairedAccessToken() {
        const QString code = m_db->mintCode(newUserId());
        const HttpHeaders headers{
            {"apikey", kKey}, {"Authorization", "Bearer " + kKey}, {"Content-Type", "application/json"}};
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_gateway->baseUrl() + QStringLiteral("/functions/v1/redeem_pairing_code"));
        request.headers = headers;
        request.body = "{\"code\":\"" + code.toUtf8() + "\"}";
        const HttpResponse response = runSync(m_http.send(request));
        const Json body = Json::parse(response.body.toStdString(), nullptr, false);
        if (response.status != 200 || !body.is_object())
            qFatal("pairing failed: %d", response.status);
        return QByteArray::fromStdString(body["access_token"].get<std::string>());
    }

private slots:
    // Skips the entire class when there is no database. The gateway gets small limits so each
    // bound can be reached quickly: a 300 ms header timeout, an 800 ms request timeout, a 1500 ms
    // idle timeout and a 500 ms statement timeout.
    void initTestCase() {
        QString why;
        m_db = TestDatabase::instance(&why);
        if (!m_db)
            QSKIP(qPrintable(why));
        m_db->clearPairingAttempts();
        m_gateway = startTestGateway(0, {}, [](backend::GatewayConfig& config) {
            config.maxConnections = kMaxConnections;
            config.maxBufferedBytes = kMaxBuffered;
            config.headerTimeout = 300ms;
            config.requestTimeout = 800ms;
            config.idleTimeout = 1500ms;
            config.statementTimeout = 500ms;
        });
    }

    // Each row's chunks go out 100 ms apart. Forty dribbled lines keep bytes arriving for about 4
    // s, which is past every timeout set in initTestCase. A 408 on those rows therefore shows that
    // a new byte does not restart the deadline. "says nothing" sends no bytes at all and expects a
    // close with no answer.
    void slowClientsAreCutOff_data() {
        QTest::addColumn<QList<QByteArray>>("chunks"); // sent 100 ms apart until the gateway closes
        QTest::addColumn<int>("status");               // 0: closed without an answer
        const QByteArray head = "GET /rest/v1/journal_entries HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("says nothing") << QList<QByteArray>{} << 0;
        QTest::newRow("head never ends") << QList<QByteArray>{head} << 408;
        QList<QByteArray> dribble{head};
        for (int i = 0; i < 40; ++i)
            dribble.append("X-Slow-" + QByteArray::number(i) + ": 1\r\n");
        QTest::newRow("head dribbled") << dribble << 408;
        QTest::newRow("body never ends")
            << QList<QByteArray>{"POST /rest/v1/journal_entries HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Length: 1000\r\n\r\n[{\"a\":1}"}
            << 408;
        QList<QByteArray> bodyDribble{"POST /rest/v1/journal_entries HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length: 1000\r\n\r\n"};
        for (int i = 0; i < 40; ++i)
            bodyDribble.append(" ");
        QTest::newRow("body dribbled") << bodyDribble << 408;
    }
    void slowClientsAreCutOff() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, status);
        RawConnection slow(m_gateway->port());
        QVERIFY(slow.isConnected());
        bool closed = false;
        for (const QByteArray& chunk : chunks) {
            slow.send(chunk);
            // The assignment inside the condition records whether the gateway closed during this
            // 100 ms wait. Sending stops at the first close.
            if ((closed = slow.waitForClose(100ms)))
                break;
        }
        // With no chunks, or when every chunk was accepted, the last chance is a 3 s wait for the
        // close.
        QVERIFY(closed || slow.waitForClose(3s));
        QCOMPARE(slow.status(), status);
        // After the slow client is cut off, a new connection must still get the 404 that an
        // unknown path gets.
        QCOMPARE(freshAnswer(), 404);
    }

    // Opens up to 18 connections, stopping at the first one that the gateway closes within 50 ms.
    // With the cap at 6, the refusal may come no later than index 6, the seventh connection, and
    // that refused connection must carry a 503.
    void connectionsAreCapped() {
        std::vector<std::unique_ptr<RawConnection>> held;
        int refusedAt = -1;
        for (int i = 0; i < 3 * kMaxConnections && refusedAt < 0; ++i) {
            held.push_back(std::make_unique<RawConnection>(m_gateway->port()));
            if (held.back()->waitForClose(50ms))
                refusedAt = i;
        }
        QVERIFY2(refusedAt >= 0 && refusedAt <= kMaxConnections, qPrintable(QString::number(refusedAt)));
        QCOMPARE(held.back()->status(), 503);
        // Closed connections free their places.
        held.clear();
        // Gives the gateway time to see the closes before the probe connects, so the freed places
        // can be counted again.
        QTest::qWait(100);
        QCOMPARE(freshAnswer(), 404);
    }

    // Each upload declares 600 KiB and sends 400 KiB of it, so each request stays unfinished and
    // its bytes stay buffered. The total of 1200 KiB is over kMaxBuffered, so at least one upload
    // is refused with 503. The first upload must still be connected.
    void unfinishedBodiesAreCappedTogether() {
        // Each body alone is within the request limit; together they are more than the gateway holds.
        const QByteArray head =
            "POST /rest/v1/journal_entries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            QByteArray::number(600 * 1024) + "\r\n\r\n";
        std::vector<std::unique_ptr<RawConnection>> uploads;
        int refused = 0;
        for (int i = 0; i < 3; ++i) {
            uploads.push_back(std::make_unique<RawConnection>(m_gateway->port()));
            uploads.back()->send(head + QByteArray(400 * 1024, ' '));
        }
        for (const auto& upload : uploads)
            if (upload->waitForClose(200ms)) {
                QCOMPARE(upload->status(), 503);
                ++refused;
            }
        QVERIFY(refused >= 1);
        QVERIFY(uploads.front()->isConnected());
        // What they held is given back when they go.
        uploads.clear();
        QTest::qWait(100);
        // Once the uploads are gone, a single 900 KiB body fits under the 1 MiB bound. A 401 shows
        // the request got past the buffer guard.
        RawConnection whole(m_gateway->port());
        whole.send(rawRequest("POST", "/rest/v1/journal_entries", {"Connection: close"},
                              QByteArray(900 * 1024, ' ')));
        QVERIFY(whole.waitForAnswer(5s));
        QCOMPARE(whole.status(), 401); // past the guard: refused for its missing key
    }

    void requestCountsStayBounded() {
        // Unknown paths, some with a body too large for the function they name (seen only once decoded).
        for (int i = 0; i < 40; ++i) {
            RawConnection client(m_gateway->port());
            // Odd i gives a /rest/v1 path. Even i gives "%66unctions", which percent-decodes to
            // "functions", so the function path only shows after decoding. Every path is distinct
            // and padded with 200 'x' characters.
            const QByteArray path = i % 2
                                        ? "/rest/v1/t" + QByteArray::number(i) + QByteArray(200, 'x')
                                        : "/%66unctions/v1/f" + QByteArray::number(i) + QByteArray(200, 'x');
            client.send(rawRequest("POST", path, {"Connection: close"}, QByteArray(20 * 1024, ' ')));
            QVERIFY(client.waitForAnswer(5s));
            QVERIFY2(client.status() == 404 || client.status() == 413,
                     client.received().left(40).constData());
        }
        // Forty distinct paths must not create forty keys. The count map stays at 9 entries or
        // fewer, and all 40 requests land under "other".
        QVERIFY2(m_gateway->requestCounts().size() <= 9,
                 qPrintable(QString::number(m_gateway->requestCounts().size())));
        QVERIFY(m_gateway->requestCounts().value(QStringLiteral("other")) >= 40);
    }

    // A second session holds an access-exclusive lock on linked_accounts. The gateway's query then
    // waits past the 500 ms statement timeout and must answer 503. After the lock is released, the
    // same request must succeed.
    void stalledDatabaseTimesOut() {
        const QByteArray access = pairedAccessToken();
        const HttpHeaders headers{{"apikey", kKey}, {"Authorization", "Bearer " + access}};
        {
            // Another session holds the table; it lets go by itself after a while in any case.
            QSqlDatabase holder = m_db->openConnection(QStringLiteral("lock_holder"));
            QSqlQuery query(holder);
            // The server ends this idle transaction after 4 s, so the lock is released even if the
            // slot fails before the rollback.
            QVERIFY(query.exec(QStringLiteral("set idle_in_transaction_session_timeout = '4s'")));
            QVERIFY(holder.transaction());
            QVERIFY2(query.exec(QStringLiteral("lock table public.linked_accounts in access exclusive mode")),
                     qPrintable(query.lastError().text()));

            // Answered while the lock is still held, not once it is released.
            QCOMPARE(send("GET", QStringLiteral("/rest/v1/linked_accounts"), headers).status, 503);
            holder.rollback();
            holder.close();
        }
        // Called only after the block ends and the QSqlDatabase handle is destroyed, because Qt's
        // removeDatabase expects no handle to that connection to remain.
        QSqlDatabase::removeDatabase(QStringLiteral("lock_holder"));
        QCOMPARE(send("GET", QStringLiteral("/rest/v1/linked_accounts"), headers).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestGatewayLimits)
#include "tst_gateway_limits.moc"
