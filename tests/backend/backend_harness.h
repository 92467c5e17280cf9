#pragma once

#include "gateway.h"
#include "platform/backend_settings.h"

#include <QHostAddress>
#include <QSqlDatabase>
#include <QString>
#include <QTcpSocket>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace kn::test {

// The database that the test fixture started (scripts/dev-backend with
// KN_BACKEND_STATE_DIR), reached as its administrator for what the phone or an
// operator would do: mint codes, look at the stored rows.
class TestDatabase {
public:
    // Absent, with `why`, when the fixture did not run (no PostgreSQL here).
    static TestDatabase* instance(QString* why);

    backend::DatabaseConfig gatewayDatabase() const;

    // First column of the first row, as text; absent when the statement fails
    // (the error goes to the test log).
    std::optional<QString> scalar(const QString& sql, const QVariantList& values = {});
    // A pairing code for `userId`, as the phone's app makes one.
    QString mintCode(const QString& userId);
    // Forgets every failed redemption, so that one test's rate limit does not reach the next.
    void clearPairingAttempts();
    qint64 journalCount(const QString& userId);
    // One more administrator connection named `name` (to hold a lock while a gateway waits);
    // the caller removes it.
    QSqlDatabase openConnection(const QString& name);
    // The user's journal rows as stored, ordered by GUID.
    nlohmann::ordered_json journalRows(const QString& userId);

private:
    QString m_state;
    int m_port = 0;
};

QString newUserId();

// A signing key for this test process; gateways started again with it accept
// the tokens their predecessors issued.
QByteArray testSigningKey();

// A gateway on the test database, listening on 127.0.0.1:`port` (0: any free
// port), with FakeBackend's publishable key so that clients and contract cases
// can be shared. Fails the process when it cannot start.
// `adjust` may change the configuration (limits, timeouts) before it starts.
std::unique_ptr<backend::Gateway>
startTestGateway(quint16 port = 0, const QString& storageDir = {},
                 const std::function<void(backend::GatewayConfig&)>& adjust = {});

// A plain TCP connection to a gateway, for what a well-behaved HTTP client never
// does: stall, dribble, hold on, or come from another loopback address. Waits
// serve the event loop, so an in-process gateway keeps answering.
class RawConnection {
public:
    explicit RawConnection(quint16 port, const QHostAddress& from = {});
    bool isConnected() const;
    void send(const QByteArray& bytes);
    // Waits until the gateway closes the connection or `timeout` passes; true when it closed.
    bool waitForClose(std::chrono::milliseconds timeout);
    // Waits until an answer's head arrived (or the connection closed); true when it did.
    bool waitForAnswer(std::chrono::milliseconds timeout);
    // Everything received so far, and its status code (0 before a status line).
    QByteArray received() const { return m_received; }
    int status() const;

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// A whole request as the raw connection sends it.
QByteArray rawRequest(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers,
                      const QByteArray& body = {});

BackendSettings settingsFor(const backend::Gateway& gateway);

} // namespace kn::test
