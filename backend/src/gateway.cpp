/*
 * Serves an HTTP API modelled on a hosted backend's REST, edge-function and storage endpoints, in
 * front of a PostgreSQL database. GuardedTcpServer gives each accepted socket a RequestGuard that
 * counts bytes and times the request, and may answer it itself before QAbstractHttpServer parses
 * it; handleRequest then skips any socket marked refused. answer routes by path: storage reads
 * files, the pairing and refresh functions check the publishable key and call session functions as
 * service_role, and every other listed path goes through sessionCall, which verifies the access
 * token and runs SQL as the authenticated role in one Transaction. Database errors become
 * REST-shaped replies through failureOf, statusFor and sqlError.
 */
#include "gateway.h"

#include "util/json_reader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QVariant>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

Q_LOGGING_CATEGORY(lcGateway, "kerbnote_backend.gateway", QtInfoMsg)

namespace kn::backend {

namespace {

using Json = nlohmann::ordered_json;

// Includes the trailing slash, so answer's mid() leaves just the object name; countedPath folds
// all objects into this one entry.
const QString kStoragePrefix = QStringLiteral("/storage/v1/object/public/KerbNote Companion/");
// Deeper JSON than any upload has is refused before it is parsed.
constexpr int kMaxJsonDepth = 32;

QByteArray jsonText(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

GatewayReply json(int status, const Json& body) {
    return {status, jsonText(body)};
}

// The error shape of the REST layer.
GatewayReply restError(int status, const QString& code, const QString& message, const QString& hint = {}) {
    Json body = Json::object();
    body["code"] = code.toStdString();
    body["details"] = nullptr;
    // An empty hint is sent as JSON null rather than "".
    body["hint"] = hint.isEmpty() ? Json() : Json(hint.toStdString());
    body["message"] = message.toStdString();
    return json(status, body);
}

// The error shape of the edge functions.
GatewayReply functionError(int status, const char* error, const QString& message) {
    Json body = Json::object();
    body["error"] = error;
    body["message"] = message.toStdString();
    return json(status, body);
}

// This shape carries no "code" field, unlike restError.
GatewayReply invalidApiKey() {
    return json(401, Json{{"message", "Invalid API key"}, {"hint", "Double check the apikey header."}});
}

// Case-insensitive, first match wins; an absent header comes back empty, so a missing apikey
// simply fails the equality checks.
QByteArray header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Bodies from outside: the project's one JSON reader checks the nesting before it builds a value.
std::optional<Json> parseBody(const QByteArray& body) {
    return kn::tryReadJson(body, kMaxJsonDepth);
}

// Only this lower-case hex SHA-256 reaches the database; the plain refresh token exists only in
// the reply to the client.
QString hashSecret(const QByteArray& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex());
}

// 256 bits from the system's strong random source.
QByteArray newRefreshToken() {
    QByteArray random(32, Qt::Uninitialized);
    // 32 bytes filled as eight 32-bit words; the base64url text after the prefix is 43 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    return "kncr_" + random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// --- SQL

struct SqlFailure {
    QString state; // SQLSTATE, empty when the connection failed
    QString message;
    QString hint;
};

using SqlResult = std::variant<QString, SqlFailure>;

// nativeErrorCode carries the SQLSTATE, which statusFor maps to HTTP.
SqlFailure failureOf(const QSqlError& error) {
    SqlFailure failure;
    failure.state = error.nativeErrorCode();
    // The driver hands over libpq's whole text: "ERROR:  message\nHINT:  ...\nCONTEXT: ...".
    const QStringList lines = error.databaseText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Only the first ERROR line is kept: "ERROR:  duplicate key value" gives "duplicate key
        // value".
        if (line.startsWith(QLatin1String("ERROR:")) && failure.message.isEmpty())
            failure.message = line.mid(6).trimmed();
        else if (line.startsWith(QLatin1String("HINT:")))
            failure.hint = line.mid(5).trimmed();
    }
    // Text without an ERROR prefix, such as a connection failure, falls back to its first line.
    if (failure.message.isEmpty())
        failure.message = lines.value(0).trimmed();
    return failure;
}

// HTTP status for a database error, as the hosted REST layer maps them.
int statusFor(const SqlFailure& failure) {
    const QString& state = failure.state;
    // States of the form PTnnn carry their own status: "PT404" gives mid(2) = "404", hence 404;
    // "PT999" falls through to the rules below.
    if (state.size() == 5 && state.startsWith(QLatin1String("PT"))) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        if (ok && status >= 400 && status < 600)
            return status;
    }
    if (state == QLatin1String("P0401") || state == QLatin1String("42501"))
        return 403;
    if (state == QLatin1String("23505") || state == QLatin1String("23503"))
        return 409;
    if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23")) ||
        state == QLatin1String("P0001") || state == QLatin1String("42703") || state == QLatin1String("54001"))
        return 400;
    // An empty state or the 08 and 57 classes give 503, which handleRequest also takes as a cue to
    // close the database connection.
    if (state.isEmpty() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57")))
        return 503;
    return 500;
}

GatewayReply sqlError(const SqlFailure& failure) {
    const int status = statusFor(failure);
    // Server-side failures get a generic message; the real text goes only to the warning log.
    if (status >= 500) {
        // Internals stay in the log.
        qCWarning(lcGateway).noquote() << "database error" << failure.state << failure.message;
        return restError(status, failure.state.isEmpty() ? QStringLiteral("PGRST000") : failure.state,
                         status == 503 ? QStringLiteral("Database unavailable")
                                       : QStringLiteral("Internal database error"));
    }
    // Client errors pass the database's own state, message and hint to the caller.
    return restError(status, failure.state, failure.message, failure.hint);
}

// One transaction in which the statements run as an API role with the caller's
// claims; rolled back unless committed.
class Transaction {
public:
    // Holds a reference, so the QSqlDatabase handle passed in must outlive the Transaction.
    Transaction(QSqlDatabase& db) : m_db(db) {}
    // Any early return that leaves the transaction open ends it with a rollback.
    ~Transaction() {
        if (m_open)
            m_db.rollback();
    }
    // set_config with true as its third argument is local to the transaction, so the role and
    // claims end with it and do not leak to the next request on the shared connection.
    std::optional<SqlFailure> begin(const QString& role, const Json& claims) {
        if (!m_db.transaction())
            return failureOf(m_db.lastError());
        // Marked open before the first statement; if that statement fails, run rolls back and
        // clears the flag itself.
        m_open = true;
        const SqlResult result = run(QStringLiteral("select set_config('request.jwt.claims', ?, true), "
                                                    "set_config('role', ?, true)"),
                                     {QString::fromStdString(claims.dump()), role});
        // run has already rolled back; the caller only has to turn the failure into a reply.
        if (const auto* failure = std::get_if<SqlFailure>(&result))
            return *failure;
        return std::nullopt;
    }
    // One statement; a failure ends the transaction at once, while the failed
    // statement still exists, so that the driver can release it on the server.
    SqlResult run(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        // Binding and exec happen only after prepare succeeds; values bind positionally, in order,
        // to each ?.
        const bool ok = query.prepare(sql) && [&] {
            for (const QVariant& value : values)
                query.addBindValue(value);
            return query.exec();
        }();
        if (!ok) {
            const SqlFailure failure = failureOf(query.lastError());
            m_db.rollback();
            m_open = false;
            return failure;
        }
        // Only the first column of the first row is read; a statement that returns no rows gives
        // an empty string.
        if (query.next())
            return query.value(0).toString();
        return QString();
    }
    // The flag is cleared before committing, so a failed commit is not rolled back a second time
    // by the destructor.
    std::optional<SqlFailure> commit() {
        m_open = false;
        if (!m_db.commit())
            return failureOf(m_db.lastError());
        return std::nullopt;
    }

private:
    QSqlDatabase& m_db;
    bool m_open = false;
};

// Runs one of the session functions as the service role in a transaction of its
// own: its JSON answer, or the reply for a database failure.
std::variant<GatewayReply, Json> sessionFunction(QSqlDatabase db, const QString& sql,
                                                 const QVariantList& values) {
    // db is a by-value copy in this frame, which keeps the Transaction's reference valid until the
    // function returns.
    Transaction transaction(db);
    if (const auto failure =
            transaction.begin(QStringLiteral("service_role"), Json{{"role", "service_role"}}))
        return sqlError(*failure);
    const SqlResult result = transaction.run(sql, values);
    if (const auto* failure = std::get_if<SqlFailure>(&result))
        return sqlError(*failure);
    if (const auto failure = transaction.commit())
        return sqlError(*failure);
    // Parsed without exceptions: invalid text becomes a discarded value, whose is_object check in
    // the callers then gives an empty status.
    return Json::parse(std::get<QString>(result).toStdString(), nullptr, false);
}

// --- The REST tables the companion reaches

struct TableShape {
    QString name;
    QStringList columns;     // writable and readable through the API, in table order
    QStringList readOnly;    // readable only
    QStringList conflictKey; // the unique key an upsert may name in on_conflict
};

// Only these names are ever written into SQL text; query and body keys are matched against them
// first.
const QList<TableShape>& tables() {
    static const QList<TableShape> shapes = {
        {QStringLiteral("journal_entries"),
         {QStringLiteral("user_id"),
          QStringLiteral("session_date"),
          QStringLiteral("platform"),
          QStringLiteral("source"),
          QStringLiteral("sim_id"),
          QStringLiteral("lmu_result_guid"),
          QStringLiteral("series_name"),
          QStringLiteral("track_name"),
          QStringLiteral("car_name"),
          QStringLiteral("lmu_class"),
          QStringLiteral("session_type"),
          QStringLiteral("start_position"),
          QStringLiteral("finish_position"),
          QStringLiteral("incidents"),
          QStringLiteral("fastest_lap_seconds"),
          QStringLiteral("lap_times"),
          QStringLiteral("final_tire_wear"),
          QStringLiteral("finish_status"),
          QStringLiteral("dnf_reason"),
          QStringLiteral("total_laps"),
          QStringLiteral("most_laps_completed"),
          QStringLiteral("pitstops"),
          QStringLiteral("seen_at")},
         {QStringLiteral("id"), QStringLiteral("created_at"), QStringLiteral("updated_at")},
         {QStringLiteral("user_id"), QStringLiteral("lmu_result_guid")}},
        {QStringLiteral("linked_accounts"),
         {QStringLiteral("user_id"), QStringLiteral("platform"), QStringLiteral("external_handle"),
          QStringLiteral("status"), QStringLiteral("last_synced_at")},
         {QStringLiteral("id"), QStringLiteral("created_at"), QStringLiteral("updated_at")},
         {QStringLiteral("user_id"), QStringLiteral("platform")}},
    };
    return shapes;
}

// Linear search; the pointer stays valid because it points into the static list.
const TableShape* tableNamed(const QString& name) {
    for (const TableShape& shape : tables())
        if (shape.name == name)
            return &shape;
    return nullptr;
}

// The echoed column name is capped at 64 characters.
GatewayReply unknownColumn(const TableShape& table, const QString& column) {
    return restError(400, QStringLiteral("PGRST204"),
                     QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                         .arg(column.left(64), table.name));
}

struct Prefer {
    enum class Resolution { none, merge, ignore } resolution = Resolution::none;
    bool representation = false;
};

// Items are read left to right and the later one wins: "return=representation, return=minimal"
// ends with representation false; unknown items are ignored.
Prefer parsePrefer(const QByteArray& value) {
    Prefer prefer;
    for (const QByteArray& raw : value.split(',')) {
        const QByteArray item = raw.trimmed();
        if (item == "resolution=merge-duplicates")
            prefer.resolution = Prefer::Resolution::merge;
        else if (item == "resolution=ignore-duplicates")
            prefer.resolution = Prefer::Resolution::ignore;
        else if (item == "return=representation")
            prefer.representation = true;
        else if (item == "return=minimal" || item == "return=headers-only")
            prefer.representation = false;
    }
    return prefer;
}

// Only prefixes and joins; it adds no quotes, so every name passed in must already have matched
// tables() or a table's conflict key.
QString quoted(const QStringList& identifiers, const QString& prefix = {}) {
    QStringList out;
    for (const QString& identifier : identifiers)
        out.append(prefix + identifier);
    return out.join(QStringLiteral(", "));
}

// --- The socket guard: refuses oversized, slow and surplus requests before they are buffered whole.

QByteArray rawReply(int status, const char* reason, const Json& body) {
    // Always says Connection: close, since the guard disconnects right after writing this reply.
    const QByteArray text = jsonText(body);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(text.size()) + "\r\n\r\n" + text;
}

// Set on a socket whose request the guard has answered itself.
constexpr char kRefusedProperty[] = "kn_refused";

// What all connections hold together; shared with the guards, which may outlive the server's members.
struct ConnectionBudget {
    int connections = 0;
    qint64 bufferedBytes = 0;
};

// Watches one socket's raw bytes ahead of the HTTP server: it applies the header, body and buffer
// limits and three timeouts (idle, header, whole request), and answers by itself when one is
// broken.
class RequestGuard : public QObject {
public:
    // Parented to the socket, so the guard dies with it and its destructor returns the connection
    // and bytes to the shared budget.
    RequestGuard(QTcpSocket* socket, const GatewayConfig& config, std::shared_ptr<ConnectionBudget> budget)
        : QObject(socket), m_socket(socket), m_config(config), m_budget(std::move(budget)) {
        ++m_budget->connections;
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &RequestGuard::onTimeout);
        // Connected before the HTTP server's own handler, so this runs first.
        connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
        // bytesWritten marks the answer leaving, so counters reset and the connection goes back to
        // the idle timeout for a keep-alive request.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            // The answer is on its way: the next request starts afresh.
            release();
            m_received = 0;
            m_head.clear();
            m_headComplete = false;
            m_inRequest = false;
            // A refused socket is closing and gets no new timer.
            if (!m_refused)
                m_timer.start(m_config.idleTimeout);
        });
        m_timer.start(m_config.idleTimeout);
    }
    ~RequestGuard() override {
        release();
        --m_budget->connections;
    }

private:
    void onReadyRead() {
        if (m_refused)
            return;
        // The server's handler reads everything on each signal, so what is
        // available now arrived since the last one.
        const qint64 fresh = m_socket->bytesAvailable();
        // The first bytes of a request switch from the idle timeout to the header timeout and
        // start the whole-request clock.
        if (!m_inRequest) {
            m_inRequest = true;
            m_started.start();
            m_timer.start(m_config.headerTimeout);
        }
        m_received += fresh;
        // m_held is what this connection adds to the shared budget until its answer is written or
        // it closes.
        m_held += fresh;
        m_budget->bufferedBytes += fresh;
        // The cap is shared by all connections, so many slow partial uploads together also get
        // 503.
        if (m_budget->bufferedBytes > m_config.maxBufferedBytes)
            return refuse(503, "Service Unavailable", "too many unfinished requests");
        const qint64 maxHeader = m_config.maxHeaderBytes;
        if (!m_headComplete) {
            // The head may arrive over several reads: keep what came of it until its end is seen.
            m_head += m_socket->peek(std::min<qint64>(fresh, maxHeader + 4 - m_head.size()));
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() > maxHeader)
                    return refuse(431, "Request Header Fields Too Large", "request headers too large");
            } else {
                m_headComplete = true;
                // end is the head's length without the blank line that ends it.
                if (end > maxHeader)
                    return refuse(431, "Request Header Fields Too Large", "request headers too large");
                // An absent Content-Length counts as 0; an unparsable or negative one as the
                // largest qint64, which exceeds every limit below.
                m_declared = contentLength(m_head.left(end));
                m_headBytes = end + 4;
                // A plain text match on the head picks the function limit for any request line
                // with a /functions/ path.
                const bool functions = m_head.contains(" /functions/");
                if (m_declared > (functions ? m_config.maxFunctionBodyBytes : m_config.maxRestBodyBytes))
                    return refuse(413, "Payload Too Large", "request body too large");
                // The rest of the whole-request time from the first byte: with a 30000 ms request
                // timeout and the head done after 4000 ms, the timer gets 26000 ms; a negative
                // remainder fires at once.
                const qint64 left = m_config.requestTimeout.count() - m_started.elapsed();
                m_timer.start(std::chrono::milliseconds(std::max<qint64>(left, 0)));
            }
        }
        // A cap on everything received for this request, which also catches bytes beyond the
        // declared length.
        if (m_received > maxHeader + m_config.maxRestBodyBytes)
            return refuse(413, "Payload Too Large", "request body too large");
        // Complete: the server answers it now, however long that takes.
        if (m_headComplete && m_received >= m_headBytes + m_declared)
            m_timer.stop();
    }

    // Mid-request, the client is told 408; an idle keep-alive connection is just closed, marked
    // refused so nothing else answers it.
    void onTimeout() {
        if (m_refused)
            return;
        if (m_inRequest)
            return refuse(408, "Request Timeout", "request not received in time");
        // Idle: nothing to answer.
        m_refused = true;
        m_socket->setProperty(kRefusedProperty, true);
        m_socket->disconnectFromHost();
    }

    static qint64 contentLength(const QByteArray& head) {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            // Only the first Content-Length line counts; a duplicate later line is never read.
            if (colon > 0 && line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
                return ok && length >= 0 ? length : std::numeric_limits<qint64>::max();
            }
        }
        return 0;
    }

    // Zeroing m_held after subtracting lets release run on reply, refusal and destruction without
    // subtracting twice.
    void release() {
        m_budget->bufferedBytes -= m_held;
        m_held = 0;
    }

    // Marks the socket, then writes a raw reply with a code such as "PGRST413" and closes;
    // handleRequest sees the mark and stays silent.
    void refuse(int status, const char* reason, const char* message) {
        m_refused = true;
        m_timer.stop();
        release();
        m_socket->setProperty(kRefusedProperty, true);
        qCInfo(lcGateway) << "refused a request:" << message;
        m_socket->write(
            rawReply(status, reason, Json{{"code", "PGRST" + std::to_string(status)}, {"message", message}}));
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    const GatewayConfig& m_config;
    std::shared_ptr<ConnectionBudget> m_budget;
    QTimer m_timer;
    QElapsedTimer m_started;
    // Bytes of the current request, head included; compared with m_headBytes + m_declared to see
    // it complete.
    qint64 m_received = 0;
    qint64 m_held = 0;
    qint64 m_declared = 0;
    qint64 m_headBytes = 0;
    QByteArray m_head;
    bool m_inRequest = false;
    bool m_headComplete = false;
    bool m_refused = false;
};

class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(const GatewayConfig& config, QObject* parent) : QTcpServer(parent), m_config(config) {}

protected:
    // Over the limit, the socket gets a raw 503 and is never added as pending, so the HTTP server
    // never sees it; deleteLater on disconnect frees it.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_budget->connections >= m_config.maxConnections) {
            // Answered here and never handed to the HTTP server.
            qCInfo(lcGateway) << "refused a connection: too many open";
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(rawReply(503, "Service Unavailable",
                                   Json{{"code", "PGRST503"}, {"message", "too many connections"}}));
            socket->disconnectFromHost();
            return;
        }
        // The guard is made before the socket is handed over, so its readyRead connection comes
        // first, as RequestGuard relies on.
        new RequestGuard(socket, m_config, m_budget);
        addPendingConnection(socket);
    }

private:
    const GatewayConfig& m_config;
    // Shared so guards that outlive this server can still update the counts.
    std::shared_ptr<ConnectionBudget> m_budget = std::make_shared<ConnectionBudget>();
};

// The exact paths answered beyond storage; any other path gets 404, and only these get their own
// request-count entry.
const QStringList& apiPaths() {
    static const QStringList paths = {QStringLiteral("/functions/v1/redeem_pairing_code"),
                                      QStringLiteral("/functions/v1/refresh_companion_session"),
                                      QStringLiteral("/functions/v1/revoke_companion"),
                                      QStringLiteral("/functions/v1/wipe_companion_data"),
                                      QStringLiteral("/rest/v1/rpc/recompute_lmu_aggregates"),
                                      QStringLiteral("/rest/v1/journal_entries"),
                                      QStringLiteral("/rest/v1/linked_accounts")};
    return paths;
}

// The entry a request is counted under.
QString countedPath(const QString& path) {
    if (apiPaths().contains(path))
        return path;
    if (path.startsWith(kStoragePrefix))
        return kStoragePrefix;
    return QStringLiteral("other");
}

// Every loopback address is this machine: one client, however many 127.x.y.z it uses.
QString clientOf(const QHostAddress& address) {
    return address.isLoopback() ? QStringLiteral("loopback") : address.toString();
}

// Any other method becomes "OTHER", which answer turns into 405 on storage and on any listed path.
QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    default:
        return QStringLiteral("OTHER");
    }
}

} // namespace

// A request as the handlers see it.
struct Gateway::Call {
    QString method;
    QString path;
    QList<QPair<QString, QString>> query;
    QByteArray body;
    QByteArray apiKey;
    QByteArray authorization;
    QByteArray prefer;
    // Loopback addresses are folded into one name by clientOf.
    QString client;
};

// The connection name comes from this object's address, so two gateways in one process never share
// a QSqlDatabase connection.
Gateway::Gateway(GatewayConfig config, QObject* parent)
    : QAbstractHttpServer(parent), m_config(std::move(config)), m_signer(m_config.signingKey),
      m_connectionName(QStringLiteral("kn_gateway_%1").arg(quintptr(this), 0, 16)),
      m_now([] { return QDateTime::currentSecsSinceEpoch(); }) {}

// The listener closes first so no request arrives while the database connection is being removed.
Gateway::~Gateway() {
    if (m_server)
        m_server->close();
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString Gateway::baseUrl() const {
    // m_port is read from the listening server, so a configured port of 0 reports the port
    // actually chosen.
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Registers the connection on first use and reopens it lazily after handleRequest has closed it on
// a 503.
QSqlDatabase Gateway::database() {
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        db.setHostName(m_config.database.host);
        db.setPort(m_config.database.port);
        db.setDatabaseName(m_config.database.name);
        db.setUserName(m_config.database.user);
        if (!m_config.database.password.isEmpty())
            db.setPassword(m_config.database.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=kerbnote-gateway"));
    }
    // statement_timeout is a session setting, so it is set again on every fresh open; a failure
    // here is only logged.
    if (!db.isOpen() && db.open()) {
        QSqlQuery timeouts(db);
        if (!timeouts.exec(
                QStringLiteral("set statement_timeout = %1").arg(qint64(m_config.statementTimeout.count()))))
            qCWarning(lcGateway).noquote()
                << "cannot set the statement timeout:" << timeouts.lastError().text();
    }
    return db;
}

// Checks run cheapest first, and error must point to a QString, since each failure writes to it.
bool Gateway::start(QString* error) {
    if (m_config.signingKey.size() < AccessTokenSigner::kMinKeyBytes) {
        *error = QStringLiteral("the signing key must have at least %1 bytes")
                     .arg(AccessTokenSigner::kMinKeyBytes);
        return false;
    }
    if (m_config.publishableKey.isEmpty()) {
        *error = QStringLiteral("no publishable key");
        return false;
    }
    QSqlDatabase db = database();
    if (!db.isOpen()) {
        *error = QStringLiteral("cannot connect to the database: %1").arg(db.lastError().text());
        return false;
    }
    m_server = new GuardedTcpServer(m_config, this);
    if (!m_server->listen(m_config.address, m_config.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_config.address.toString())
                     .arg(m_config.port)
                     .arg(m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_port = m_server->serverPort();
    // Hands the guarded listener to QAbstractHttpServer, which then calls handleRequest and
    // missingHandler.
    bind(m_server);
    return true;
}

bool Gateway::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (socket->property(kRefusedProperty).toBool())
        return true; // already answered and closing
    QElapsedTimer timer;
    timer.start();
    GatewayReply reply;
    // Any std::exception from answering becomes a generic 500 instead of escaping into the event
    // loop.
    try {
        reply = answer(request);
    } catch (const std::exception& e) {
        qCWarning(lcGateway) << "request failed:" << e.what();
        reply = restError(500, QStringLiteral("PGRST000"), QStringLiteral("Internal error"));
    }
    // The path only: queries may carry filter values, and bodies and headers tokens.
    qCInfo(lcGateway).noquote() << methodName(request.method()) << request.url().path() << reply.status
                                << QStringLiteral("%1 ms").arg(timer.elapsed());
    QHttpServerResponder responder = makeResponder(request, socket);
    // A lost connection (a restarted database) is opened anew by the next request.
    if (reply.status == 503)
        QSqlDatabase::database(m_connectionName, false).close();
    // Only the fixed paths have an entry of their own, so that no client can grow the table.
    ++m_requestCounts[countedPath(request.url().path())];
    const auto status = QHttpServerResponder::StatusCode(reply.status);
    // An empty body, as in a 204, is sent without a Content-Type header.
    if (reply.body.isEmpty())
        responder.write(reply.body, {}, status);
    else
        responder.write(reply.body, {{"Content-Type", reply.contentType}}, status);
    return true;
}

void Gateway::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket)
        .write(jsonText(Json{{"message", "not found"}}), "application/json",
               QHttpServerResponder::StatusCode::NotFound);
}

GatewayReply Gateway::answer(const QHttpServerRequest& request) {
    Call call;
    call.method = methodName(request.method());
    call.path = request.url().path();
    // FullyDecoded turns "%2C" into "," before select and on_conflict lists are split.
    call.query = request.query().queryItems(QUrl::FullyDecoded);
    call.body = request.body();
    call.apiKey = header(request, "apikey");
    call.authorization = header(request, "Authorization");
    call.prefer = header(request, "Prefer");
    call.client = clientOf(request.remoteAddress());

    const bool post = call.method == QLatin1String("POST");
    // Storage is answered before the body limit and needs no key.
    if (call.path.startsWith(kStoragePrefix)) {
        if (call.method != QLatin1String("GET") && call.method != QLatin1String("HEAD"))
            return json(405, Json{{"message", "method not allowed"}});
        return storage(call.path.mid(kStoragePrefix.size()), call.method == QLatin1String("GET"));
    }

    const bool function = call.path.startsWith(QLatin1String("/functions/v1/"));
    const qsizetype limit = function ? m_config.maxFunctionBodyBytes : m_config.maxRestBodyBytes;
    if (call.body.size() > limit)
        return restError(413, QStringLiteral("PGRST413"), QStringLiteral("request body too large"));

    if (call.path == QLatin1String("/functions/v1/redeem_pairing_code") ||
        call.path == QLatin1String("/functions/v1/refresh_companion_session")) {
        if (!post)
            return json(405, Json{{"message", "method not allowed"}});
        // No session yet: the publishable key stands in for the bearer token.
        const QByteArray key = m_config.publishableKey.toUtf8();
        // Both headers must carry the publishable key: apikey as is, Authorization as "Bearer "
        // plus the key.
        if (call.apiKey != key || call.authorization != "Bearer " + key)
            return invalidApiKey();
        return call.path.endsWith(QLatin1String("redeem_pairing_code")) ? redeem(call) : refresh(call);
    }
    if (!apiPaths().contains(call.path))
        return json(404, Json{{"message", "not found"}});
    // Only the two tables accept GET; the functions and the rpc path take POST alone.
    const bool readable = call.path.startsWith(QLatin1String("/rest/v1/")) &&
                          !call.path.startsWith(QLatin1String("/rest/v1/rpc/"));
    if (!post && !(readable && call.method == QLatin1String("GET")))
        return json(405, Json{{"message", "method not allowed"}});
    return sessionCall(call);
}

// The token's exp is now plus lifetime: at now = 1000 with 3600 s, exp = 4600 and expires_in =
// 3600.
GatewayReply Gateway::tokenAnswer(const QString& userId, const QString& sessionId,
                                  const QByteArray& refreshToken) {
    const qint64 now = m_now();
    const qint64 lifetime = m_config.accessTokenLifetime.count();
    AccessClaims claims{userId, sessionId, now + lifetime};
    Json body = Json::object();
    body["access_token"] = m_signer.sign(claims, now).toStdString();
    body["token_type"] = "bearer";
    body["expires_in"] = lifetime;
    body["refresh_token"] = refreshToken.toStdString();
    body["user_id"] = userId.toStdString();
    return json(200, body);
}

GatewayReply Gateway::redeem(const Call& call) {
    const std::optional<Json> body = parseBody(call.body);
    // The body must be an object whose "code" is a string; numbers such as {"code": 123456} are
    // refused.
    if (!body || !body->is_object() || !body->contains("code") || !(*body)["code"].is_string())
        return functionError(400, "invalid_request", QStringLiteral("expected {\"code\": \"123456\"}"));
    // Capped at 64 characters before it is bound.
    const QString code = QString::fromStdString((*body)["code"].get<std::string>()).left(64);
    if (code.contains(QChar(0)))
        return functionError(400, "invalid_request", QStringLiteral("the code holds a NUL character"));
    // Minted before the call, so the database stores only its hash and the plain value goes back
    // only on success.
    const QByteArray refreshToken = newRefreshToken();

    const auto answer =
        sessionFunction(database(), QStringLiteral("select public.redeem_pairing_code(?, ?, ?)::text"),
                        {code, call.client, hashSecret(refreshToken)});
    if (const auto* reply = std::get_if<GatewayReply>(&answer))
        return *reply;
    const Json& outcome = std::get<Json>(answer);
    const std::string status = outcome.is_object() ? outcome.value("status", "") : "";
    if (status == "rate_limited")
        return functionError(429, "too_many_attempts", QStringLiteral("Too many attempts. Try again later."));
    // Any status other than "ok" or "rate_limited", including a missing one, is reported as an
    // invalid code.
    if (status != "ok")
        return functionError(401, "invalid_or_expired_code", QStringLiteral("Invalid or expired code."));
    return tokenAnswer(QString::fromStdString(outcome.value("user_id", "")),
                       QString::fromStdString(outcome.value("session_id", "")), refreshToken);
}

GatewayReply Gateway::refresh(const Call& call) {
    const std::optional<Json> body = parseBody(call.body);
    if (!body || !body->is_object() || !body->contains("refresh_token") ||
        !(*body)["refresh_token"].is_string())
        return functionError(400, "invalid_request", QStringLiteral("expected {\"refresh_token\": \"...\"}"));
    // The presented token is hashed before the lookup, and a new one is minted for the same call,
    // so each refresh issues a fresh refresh token.
    const QByteArray presented = QByteArray::fromStdString((*body)["refresh_token"].get<std::string>());
    const QByteArray refreshToken = newRefreshToken();

    const auto answer =
        sessionFunction(database(), QStringLiteral("select public.refresh_companion_session(?, ?)::text"),
                        {hashSecret(presented), hashSecret(refreshToken)});
    if (const auto* reply = std::get_if<GatewayReply>(&answer))
        return *reply;
    const Json& outcome = std::get<Json>(answer);
    const std::string status = outcome.is_object() ? outcome.value("status", "") : "";
    if (status == "revoked")
        return functionError(401, "session_revoked", QStringLiteral("companion_session_revoked"));
    // Anything but "ok" or "revoked" is answered with one message, whatever the reason.
    if (status != "ok")
        return functionError(401, "invalid_refresh_token", QStringLiteral("Refresh token not accepted."));
    return tokenAnswer(QString::fromStdString(outcome.value("user_id", "")),
                       QString::fromStdString(outcome.value("session_id", "")), refreshToken);
}

GatewayReply Gateway::sessionCall(const Call& call) {
    if (call.apiKey != m_config.publishableKey.toUtf8())
        return invalidApiKey();
    if (!call.authorization.startsWith("Bearer "))
        return restError(401, QStringLiteral("PGRST302"), QStringLiteral("Anonymous access is disabled"));
    // mid(7) drops "Bearer "; verify checks signature, expiry and claim shapes against the
    // injected clock m_now.
    const std::optional<AccessClaims> claims = m_signer.verify(call.authorization.mid(7).trimmed(), m_now());
    if (!claims)
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired or invalid"));

    // The SQL claims are rebuilt from the verified token only, never copied from the request.
    Json jwtClaims = Json::object();
    jwtClaims["sub"] = claims->userId.toStdString();
    jwtClaims["sid"] = claims->sessionId.toStdString();
    jwtClaims["role"] = "authenticated";
    jwtClaims["exp"] = claims->expiresAt;

    QSqlDatabase db = database();
    Transaction transaction(db);
    // Every remaining statement runs as the authenticated role with these claims in one
    // transaction.
    if (const auto failure = transaction.begin(QStringLiteral("authenticated"), jwtClaims))
        return sqlError(*failure);
    // Run before anything else; an error from companion_session_check ends the request before its
    // body is read.
    if (const SqlResult check = transaction.run(QStringLiteral("select public.companion_session_check()"));
        std::holds_alternative<SqlFailure>(check))
        return sqlError(std::get<SqlFailure>(check));

    GatewayReply reply;
    SqlResult result;
    if (call.path == QLatin1String("/functions/v1/revoke_companion") ||
        call.path == QLatin1String("/functions/v1/wipe_companion_data")) {
        // The body carries nothing, but it must be JSON if it is there.
        if (!call.body.trimmed().isEmpty() && !parseBody(call.body))
            return functionError(400, "invalid_request", QStringLiteral("body is not JSON"));
        result = transaction.run(call.path.endsWith(QLatin1String("revoke_companion"))
                                     ? QStringLiteral("select public.revoke_companion()::text")
                                     : QStringLiteral("select public.wipe_companion_data()::text"));
        reply.status = 200;
    } else if (call.path == QLatin1String("/rest/v1/rpc/recompute_lmu_aggregates")) {
        const std::optional<Json> body = parseBody(call.body);
        if (!body || !body->is_object())
            return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        // Any argument other than p_handle gets the 404 the hosted layer gives for an unmatched
        // function signature.
        for (const auto& [key, value] : body->items())
            if (key != "p_handle")
                return restError(
                    404, QStringLiteral("PGRST202"),
                    QStringLiteral("Could not find the function public.recompute_lmu_aggregates with "
                                   "the given arguments"));
        const auto handle = body->find("p_handle");
        // p_handle must be present and be a string without NUL or JSON null; a number or a missing
        // key gives 400.
        if (handle == body->end() || !(handle->is_string() || handle->is_null()) ||
            (handle->is_string() && handle->get<std::string>().find('\0') != std::string::npos))
            return restError(400, QStringLiteral("22023"), QStringLiteral("p_handle must be text"));
        result = transaction.run(QStringLiteral("select public.recompute_lmu_aggregates(?)"),
                                 {handle->is_string()
                                      ? QVariant(QString::fromStdString(handle->get<std::string>()))
                                      : QVariant(QMetaType::fromType<QString>())});
        reply.status = 204;
    } else {
        // Only the two table paths reach this branch, and both are in tables(), so the lookup
        // never returns null here.
        const TableShape& table = *tableNamed(call.path.mid(QStringLiteral("/rest/v1/").size()));
        if (call.method == QLatin1String("GET")) {
            // A small part of the REST query language: select, eq filters, limit.
            QStringList selected;
            QStringList conditions;
            QVariantList values;
            // -1 means no limit clause at all.
            int limit = -1;
            for (const auto& [name, value] : call.query) {
                if (name == QLatin1String("select")) {
                    // "select=id,track_name" picks two columns; "*" expands to every readable
                    // column, and any unknown name fails the whole request.
                    for (const QString& column : value.split(QLatin1Char(','))) {
                        if (column == QLatin1String("*"))
                            selected.append(table.columns + table.readOnly);
                        else if (table.columns.contains(column) || table.readOnly.contains(column))
                            selected.append(column);
                        else
                            return unknownColumn(table, column);
                    }
                } else if (name == QLatin1String("limit")) {
                    bool ok = false;
                    limit = value.toInt(&ok);
                    if (!ok || limit < 0)
                        return restError(400, QStringLiteral("PGRST100"),
                                         QStringLiteral("limit must be a number"));
                } else if (table.columns.contains(name) || table.readOnly.contains(name)) {
                    if (!value.startsWith(QLatin1String("eq.")))
                        return restError(400, QStringLiteral("PGRST100"),
                                         QStringLiteral("only eq. filters are supported"));
                    // Text in the database cannot hold it.
                    if (value.contains(QChar(0)))
                        return restError(400, QStringLiteral("22021"),
                                         QStringLiteral("a filter value holds a NUL character"));
                    // The name is interpolated only after it matched a listed column; the ::text
                    // cast compares any column type with the text value, so "track_name=eq.Spa"
                    // binds "Spa".
                    conditions.append(QStringLiteral("%1::text = ?").arg(name));
                    values.append(value.mid(3));
                } else {
                    return restError(400, QStringLiteral("PGRST100"),
                                     QStringLiteral("unknown query parameter '%1'").arg(name.left(64)));
                }
            }
            if (selected.isEmpty())
                selected = table.columns + table.readOnly;
            // The rows are aggregated into one JSON array text; no matching rows give "[]" rather
            // than null.
            QString sql = QStringLiteral("select coalesce(jsonb_agg(to_jsonb(s)), '[]'::jsonb)::text from "
                                         "(select %1 from public.%2")
                              .arg(quoted(selected), table.name);
            if (!conditions.isEmpty())
                sql += QStringLiteral(" where ") + conditions.join(QStringLiteral(" and "));
            // Ordering by id keeps results, and what limit cuts off, stable between calls.
            sql += QStringLiteral(" order by id");
            if (limit >= 0) {
                sql += QStringLiteral(" limit ?");
                values.append(limit);
            }
            sql += QStringLiteral(") s");
            result = transaction.run(sql, values);
            reply.status = 200;
        } else {
            // Upsert of an array of rows (or one row).
            QString onConflict;
            // A "columns" parameter is accepted and ignored; the columns come from the body keys.
            for (const auto& [name, value] : call.query) {
                if (name == QLatin1String("on_conflict"))
                    onConflict = value;
                else if (name != QLatin1String("columns"))
                    return restError(400, QStringLiteral("PGRST100"),
                                     QStringLiteral("unknown query parameter '%1'").arg(name.left(64)));
            }
            QStringList conflictKey;
            if (!onConflict.isEmpty()) {
                // The given keys must be the table's conflict key as a set:
                // "lmu_result_guid,user_id" matches for journal_entries, "user_id" alone or
                // "user_id,user_id" does not.
                conflictKey = onConflict.split(QLatin1Char(','));
                QStringList sortedGiven = conflictKey;
                QStringList sortedKey = table.conflictKey;
                sortedGiven.sort();
                sortedKey.sort();
                if (sortedGiven != sortedKey)
                    return restError(400, QStringLiteral("42P10"),
                                     QStringLiteral("on_conflict names no unique constraint of the table"));
            }
            std::optional<Json> body = parseBody(call.body);
            if (!body || !(body->is_array() || body->is_object()))
                return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            // A single object is treated as a one-row batch.
            if (body->is_object())
                body = Json::array({*body});
            QStringList columns;
            // Columns are collected in first-seen order over all rows; read-only columns such as
            // id are refused, as only table.columns may be written.
            for (const Json& row : *body) {
                if (!row.is_object())
                    return restError(
                        400, QStringLiteral("PGRST102"),
                        QStringLiteral("All object keys must match: every element must be an object"));
                for (const auto& [key, value] : row.items()) {
                    const QString column = QString::fromStdString(key);
                    if (!table.columns.contains(column))
                        return unknownColumn(table, column);
                    if (!columns.contains(column))
                        columns.append(column);
                }
            }
            const Prefer prefer = parsePrefer(call.prefer);
            // An empty array, or rows that are all {}, run no SQL but still get 201 and a commit.
            if (body->empty() || columns.isEmpty()) {
                result = prefer.representation ? SqlResult(QStringLiteral("[]")) : SqlResult(QString());
            } else {
                // Each column that any row names is written; a row without it sets it
                // empty. A later duplicate of the same key in one batch wins.
                QString select =
                    QStringLiteral("select %1 from jsonb_array_elements(?::jsonb) with ordinality "
                                   "as e(value, ord) cross join lateral "
                                   "jsonb_populate_record(null::public.%2, e.value) as r")
                        .arg(quoted(columns, QStringLiteral("r.")), table.name);
                // With a conflict key, distinct on keeps one row per key, the one with the highest
                // ord: of two rows for the same key at positions 1 and 2, row 2 is written.
                if (!conflictKey.isEmpty())
                    select =
                        QStringLiteral("select distinct on (%1) %2 from jsonb_array_elements(?::jsonb) with "
                                       "ordinality as e(value, ord) cross join lateral "
                                       "jsonb_populate_record(null::public.%3, e.value) as r order by %1, "
                                       "e.ord desc")
                            .arg(quoted(conflictKey, QStringLiteral("r.")),
                                 quoted(columns, QStringLiteral("r.")), table.name);
                // The alias t lets the representation query return t.* from the written rows.
                QString sql = QStringLiteral("insert into public.%1 as t (%2) %3")
                                  .arg(table.name, quoted(columns), select);
                if (!conflictKey.isEmpty() && prefer.resolution == Prefer::Resolution::merge) {
                    QStringList updates;
                    for (const QString& column : columns)
                        if (!conflictKey.contains(column))
                            updates.append(QStringLiteral("%1 = excluded.%1").arg(column));
                    // do update needs at least one assignment; setting a key column to its own
                    // incoming value changes nothing yet keeps the statement valid.
                    if (updates.isEmpty())
                        updates.append(QStringLiteral("%1 = excluded.%1").arg(conflictKey.first()));
                    sql += QStringLiteral(" on conflict (%1) do update set %2")
                               .arg(quoted(conflictKey), updates.join(QStringLiteral(", ")));
                } else if (!conflictKey.isEmpty() && prefer.resolution == Prefer::Resolution::ignore) {
                    sql += QStringLiteral(" on conflict (%1) do nothing").arg(quoted(conflictKey));
                }
                // The write is wrapped in a CTE so the written rows come back as one JSON array
                // text.
                if (prefer.representation)
                    sql = QStringLiteral(
                              "with written as (%1 returning t.*) select "
                              "coalesce(jsonb_agg(to_jsonb(written)), '[]'::jsonb)::text from written")
                              .arg(sql);
                // The whole batch is bound as one jsonb parameter; no row value is ever
                // interpolated into SQL.
                result = transaction.run(sql, {QString::fromUtf8(jsonText(*body))});
            }
            reply.status = 201;
            // With minimal return a failure is reported now; on success the statement's text is
            // dropped so the 201 has an empty body.
            if (!prefer.representation) {
                if (const auto* failure = std::get_if<SqlFailure>(&result))
                    return sqlError(*failure);
                result = QString();
            }
        }
    }
    if (const auto* failure = std::get_if<SqlFailure>(&result))
        return sqlError(*failure);
    if (const auto failure = transaction.commit())
        return sqlError(*failure);
    // For the rpc 204 and minimal upserts this leaves an empty body, which handleRequest sends
    // without a Content-Type.
    reply.body = std::get<QString>(result).toUtf8();
    return reply;
}

GatewayReply Gateway::storage(const QString& object, bool get) {
    // One flat folder of public objects; a name can never leave it.
    static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    const GatewayReply missing =
        json(404, Json{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
    // With no storage folder configured, every object is reported missing.
    if (m_config.storageDir.isEmpty() || !safeName.match(object).hasMatch())
        return missing;
    QFile file(QDir(m_config.storageDir).filePath(object));
    // Unreadable files and files over 1 MiB get the same 404 as missing ones.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return missing;
    GatewayReply reply;
    // HEAD gets the same status and Content-Type as GET, but no body.
    reply.body = get ? file.readAll() : QByteArray();
    reply.contentType =
        object.endsWith(QLatin1String(".json")) ? "application/json" : "application/octet-stream";
    return reply;
}

} // namespace kn::backend
