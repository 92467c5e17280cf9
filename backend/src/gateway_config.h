#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <optional>

namespace kn::backend {

// Where the gateway finds its database. An empty password leaves it to libpq
// (PGPASSFILE), so that it need not sit in the environment.
struct DatabaseConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    QString name = QStringLiteral("kerbnote");
    QString user;
    QString password;
};

struct GatewayConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 54321; // 0: any free port
    // The key every call must present in "apikey" (public by nature: it ships in the companion).
    QString publishableKey;
    // Signs the access tokens; from a setting or the environment, never the source.
    QByteArray signingKey;
    std::chrono::seconds accessTokenLifetime{7 * 24 * 3600};
    // Folder behind /storage/v1/object/public/KerbNote%20Companion/; none: every object is 404.
    QString storageDir;
    DatabaseConfig database;
    // Request size limits: a REST body (a batch of 50 races with laps fits many times over),
    // a function body (a code or a token) and the request line with its headers.
    qsizetype maxRestBodyBytes = 8 * 1024 * 1024;
    qsizetype maxFunctionBodyBytes = 16 * 1024;
    qsizetype maxHeaderBytes = 32 * 1024;
    // What slow or hostile clients may hold: open connections, bytes of unfinished requests across
    // all of them, the time from a request's first byte to the end of its head and to its last
    // byte, and the time a connection may sit without a request.
    int maxConnections = 64;
    qsizetype maxBufferedBytes = 32 * 1024 * 1024;
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds idleTimeout{30'000};
    // The longest a statement may run (or wait for a lock): the gateway answers one request at a
    // time, so a stalled database must not hold all the others for ever.
    std::chrono::milliseconds statementTimeout{5'000};

    // Read from the environment:
    //   KN_GATEWAY_LISTEN            host:port, loopback only (default 127.0.0.1:54321)
    //   KN_PUBLISHABLE_KEY           default: the key the companion was built with
    //   KN_GATEWAY_JWT_SECRET_FILE   or KN_GATEWAY_JWT_SECRET: the signing key (required, >= 32 bytes)
    //   KN_GATEWAY_ACCESS_TOKEN_TTL  seconds (default 604800)
    //   KN_GATEWAY_STORAGE_DIR       public storage folder (the version manifest)
    //   KN_GATEWAY_DB_HOST, _PORT, _NAME, _USER; KN_GATEWAY_DB_PASSWORD_FILE or libpq's PGPASSFILE
    // Absent, with `error` set, when a value is missing or unusable.
    static std::optional<GatewayConfig> fromEnvironment(QString* error);
};

} // namespace kn::backend
