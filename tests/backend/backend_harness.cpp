/*
 * Helpers shared by the backend tests: a process-wide handle on the test PostgreSQL database,
 * gateways started against that database, and a raw TCP client for hand-built HTTP requests. The
 * database handle is opened as administrator from files in the fixture's state folder. It is
 * created on the first successful instance() call and reused afterwards. Its admin connection,
 * registered under one fixed name, serves every later query. startTestGateway needs that handle
 * and stops the process when either the handle or the gateway cannot be set up.
 */
#include "backend_harness.h"

#include "support/fake_backend.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace kn::test {

namespace {

// Name under which the admin connection is registered with QSqlDatabase; scalar, mintCode and
// openConnection find the connection by it.
const QString kAdminConnection = QStringLiteral("kn_test_admin");

// Gives an empty string when the file cannot be opened, so a missing port file reads as port 0 and
// is refused below.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

TestDatabase* TestDatabase::instance(QString* why) {
    // Lives for the whole process. A failed attempt leaves it empty, so a later call tries again.
    static std::unique_ptr<TestDatabase> database;
    if (database)
        return database.get();
    const QString state = qEnvironmentVariable("KN_TEST_BACKEND_STATE");
    const int port = readText(QDir(state).filePath(QStringLiteral("db_port"))).toInt();
    // why is written without a null check, so callers must pass a valid pointer.
    if (state.isEmpty() || port <= 0) {
        *why =
            QStringLiteral("no test database (run through ctest, which starts it with scripts/dev-backend)");
        return nullptr;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kAdminConnection);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port);
    db.setDatabaseName(QStringLiteral("kerbnote"));
    db.setUserName(QStringLiteral("kerbnote_admin"));
    db.setPassword(readText(QDir(state).filePath(QStringLiteral("admin_password"))));
    if (!db.open()) {
        *why = QStringLiteral("cannot reach the test database: ") + db.lastError().text();
        return nullptr;
    }
    database.reset(new TestDatabase);
    database->m_state = state;
    database->m_port = port;
    return database.get();
}

backend::DatabaseConfig TestDatabase::gatewayDatabase() const {
    backend::DatabaseConfig config;
    config.port = m_port;
    config.user = QStringLiteral("kerbnote_gateway");
    config.password = readText(QDir(m_state).filePath(QStringLiteral("gateway_password")));
    return config;
}

// A statement that succeeds but returns no row gives an empty string, not an absent value.
std::optional<QString> TestDatabase::scalar(const QString& sql, const QVariantList& values) {
    QSqlQuery query(QSqlDatabase::database(kAdminConnection));
    // Without values the statement runs as it is: "explain" and "set" cannot be prepared.
    if (values.isEmpty() ? !query.exec(sql) : !query.prepare(sql)) {
        qWarning().noquote() << "SQL failed:" << query.lastError().text();
        return std::nullopt;
    }
    // Values bind by position, in the order of the "?" placeholders.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!values.isEmpty() && !query.exec()) {
        qWarning().noquote() << "SQL failed:" << query.lastError().text();
        return std::nullopt;
    }
    return query.next() ? query.value(0).toString() : QString();
}

QString TestDatabase::mintCode(const QString& userId) {
    QSqlDatabase db = QSqlDatabase::database(kAdminConnection);
    // Both settings are made with is_local true, so they last only until this transaction ends.
    // They must be in place before create_pairing_code runs in the same transaction.
    db.transaction();
    const nlohmann::ordered_json claims = {{"sub", userId.toStdString()}, {"role", "authenticated"}};
    scalar(QStringLiteral("select set_config('request.jwt.claims', ?, true)"),
           {QString::fromStdString(claims.dump())});
    scalar(QStringLiteral("select set_config('role', 'authenticated', true)"));
    const std::optional<QString> code = scalar(QStringLiteral("select public.create_pairing_code()"));
    db.commit();
    // A failed step shows up as an absent or wrong-length code. qFatal then ends the whole test
    // process, not just one test.
    if (!code || code->size() != 6)
        qFatal("minting a pairing code failed");
    return *code;
}

void TestDatabase::clearPairingAttempts() {
    scalar(QStringLiteral("delete from public.pairing_attempts"));
}

QSqlDatabase TestDatabase::openConnection(const QString& name) {
    const QSqlDatabase admin = QSqlDatabase::database(kAdminConnection);
    QSqlDatabase db = QSqlDatabase::cloneDatabase(admin, name);
    if (!db.open())
        qFatal("cannot open another connection: %s", qPrintable(db.lastError().text()));
    return db;
}

// A failed query gives -1, which no real count can equal.
qint64 TestDatabase::journalCount(const QString& userId) {
    return scalar(QStringLiteral("select count(*) from public.journal_entries where user_id = ?::uuid"),
                  {userId})
        .value_or(QStringLiteral("-1"))
        .toLongLong();
}

nlohmann::ordered_json TestDatabase::journalRows(const QString& userId) {
    const std::optional<QString> text = scalar(
        QStringLiteral("select coalesce(jsonb_agg(to_jsonb(j) order by j.lmu_result_guid), '[]')::text "
                       "from public.journal_entries j where j.user_id = ?::uuid"),
        {userId});
    // Parses with exceptions turned off. A failed query parses "null" and gives a null JSON value.
    return nlohmann::ordered_json::parse(text.value_or(QStringLiteral("null")).toStdString(), nullptr, false);
}

QString newUserId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The key is made once per process and reused, so a gateway restarted within the same run accepts
// tokens that an earlier one issued.
QByteArray testSigningKey() {
    static const QByteArray key = [] {
        QByteArray random(32, Qt::Uninitialized);
        // Fills 32 random bytes as eight 32-bit words; toHex turns them into 64 hex characters.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), 8);
        return random.toHex();
    }();
    return key;
}

std::unique_ptr<backend::Gateway>
startTestGateway(quint16 port, const QString& storageDir,
                 const std::function<void(backend::GatewayConfig&)>& adjust) {
    QString why;
    TestDatabase* database = TestDatabase::instance(&why);
    if (!database)
        qFatal("%s", qPrintable(why));
    backend::GatewayConfig config;
    config.port = port;
    config.publishableKey = FakeBackend::kPublishableKey;
    config.signingKey = testSigningKey();
    config.storageDir = storageDir;
    config.database = database->gatewayDatabase();
    // adjust runs after every default is set, so it can override any of them, and before the
    // gateway is built.
    if (adjust)
        adjust(config);
    auto gateway = std::make_unique<backend::Gateway>(config);
    QString error;
    if (!gateway->start(&error))
        qFatal("gateway: %s", qPrintable(error));
    return gateway;
}

BackendSettings settingsFor(const backend::Gateway& gateway) {
    return {gateway.baseUrl(), FakeBackend::kPublishableKey};
}

RawConnection::RawConnection(quint16 port, const QHostAddress& from)
    : m_socket(std::make_unique<QTcpSocket>()) {
    // Bytes are appended as they arrive, so received() holds everything read so far.
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(),
                     [this] { m_received += m_socket->readAll(); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(), [this] { m_closed = true; });
    // A null from address means no bind, and the system picks the source address. The target is
    // always LocalHost; from only sets where the connection comes from.
    if (!from.isNull() && !m_socket->bind(from))
        qFatal("cannot bind to %s", qPrintable(from.toString()));
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    // A refused connection shows in isConnected().
    (void)QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 5000);
}

bool RawConnection::isConnected() const {
    // Also false once the disconnected signal has fired.
    return m_socket->state() == QAbstractSocket::ConnectedState && !m_closed;
}

void RawConnection::send(const QByteArray& bytes) {
    m_socket->write(bytes);
    // A peer that stops reading is what some tests are about: they check what happened next.
    (void)QTest::qWaitFor([this] { return m_socket->bytesToWrite() == 0; }, 5000);
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout) {
    // qWaitFor processes events while it waits, so the readyRead and disconnected handlers keep
    // updating the state it polls.
    return QTest::qWaitFor([this] { return m_closed; }, int(timeout.count()));
}

bool RawConnection::waitForAnswer(std::chrono::milliseconds timeout) {
    // The blank line "\r\n\r\n" ends a response head. A closed connection also ends the wait, so
    // the test does not sit out the full timeout.
    return QTest::qWaitFor([this] { return m_closed || m_received.contains("\r\n\r\n"); },
                           int(timeout.count()));
}

int RawConnection::status() const {
    // "HTTP/1.1 200 OK"
    if (!m_received.startsWith("HTTP/1.1 "))
        return 0;
    // Reads the three characters at offset 9, just after "HTTP/1.1 ". For "HTTP/1.1 404 Not Found"
    // that gives 404; any other protocol version gives 0.
    return m_received.mid(9, 3).toInt();
}

QByteArray rawRequest(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers,
                      const QByteArray& body) {
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray& header : headers)
        request += header + "\r\n";
    // A POST always gets a Content-Length header, even with an empty body ("Content-Length: 0").
    // Other methods get one only when a body is given.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

} // namespace kn::test
