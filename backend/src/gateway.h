#pragma once

#include "access_token.h"
#include "gateway_config.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QSqlDatabase>
#include <functional>

class QTcpServer;

namespace kn::backend {

// One answer: status, body and its type.
struct GatewayReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// The companion's backend on this machine: the REST tables, the one database
// function, the four edge functions and the public storage of a hosted project,
// answered over HTTP on a loopback address and backed by PostgreSQL.
//
// Every call runs in its own transaction as the API role the hosted service
// would use ("authenticated" with the verified token's claims, or
// "service_role" for pairing and refresh), so row-level security decides which
// rows a caller reaches. Values only ever reach SQL as bound parameters; the
// few identifiers in generated SQL come from fixed column lists.
//
// Runs on the thread that made it; each request is answered before the next is read.
class Gateway : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit Gateway(GatewayConfig config, QObject* parent = nullptr);
    ~Gateway() override;

    // Connects to the database and listens. False, with `error` set, when either fails.
    bool start(QString* error);
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // "Now" in seconds since the epoch, for the tokens; replaceable in tests.
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    // Requests answered so far, by path (for benchmarks and status).
    const QHash<QString, qint64>& requestCounts() const { return m_requestCounts; }

    // The whole answer to one request (public for tests that need no socket).
    GatewayReply answer(const QHttpServerRequest& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Call;
    GatewayReply redeem(const Call& call);
    GatewayReply refresh(const Call& call);
    GatewayReply sessionCall(const Call& call);
    GatewayReply storage(const QString& object, bool get);

    QSqlDatabase database();
    GatewayReply tokenAnswer(const QString& userId, const QString& sessionId, const QByteArray& refreshToken);

    GatewayConfig m_config;
    AccessTokenSigner m_signer;
    QString m_connectionName;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    std::function<qint64()> m_now;
    QHash<QString, qint64> m_requestCounts;
};

} // namespace kn::backend
