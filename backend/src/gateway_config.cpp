/*
 * Builds a GatewayConfig from the process environment, starting from the struct's defaults and
 * overriding each setting that is set. Every value is checked as it is read, and the first
 * unusable one sets `error` and ends the read with no config. Secrets can come from files rather
 * than variables.
 */
#include "gateway_config.h"

#include "build_config.h"

#include <QFile>
#include <QProcessEnvironment>

namespace kn::backend {

namespace {

// Reads at most 64 KiB and trims surrounding whitespace, so a trailing newline in a key or
// password file is not kept as part of the secret.
std::optional<QByteArray> readSecretFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.read(64 * 1024).trimmed();
}

} // namespace

std::optional<GatewayConfig> GatewayConfig::fromEnvironment(QString* error) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    GatewayConfig config;

    const QString listen = env.value(QStringLiteral("KN_GATEWAY_LISTEN"), QStringLiteral("127.0.0.1:54321"));
    // Splits at the last colon, so an IPv6 host keeps its own colons: "[::1]:8080" gives host
    // "::1" (brackets stripped below) and port 8080; colon > 0 also demands a non-empty host.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    // Plain HTTP carries the tokens in the clear: this machine only.
    if (!portOk || port > 65535 || address.isNull() || !address.isLoopback()) {
        *error =
            QStringLiteral("KN_GATEWAY_LISTEN must be a loopback address and port, such as 127.0.0.1:54321");
        return std::nullopt;
    }
    config.address = address;
    config.port = quint16(port);

    config.publishableKey =
        env.value(QStringLiteral("KN_PUBLISHABLE_KEY"), QString::fromUtf8(KN_PUBLISHABLE_KEY));
    if (config.publishableKey.isEmpty()) {
        *error = QStringLiteral("KN_PUBLISHABLE_KEY is empty");
        return std::nullopt;
    }

    // When the file variable is set it wins over KN_GATEWAY_JWT_SECRET, and an unreadable file
    // fails instead of falling back.
    if (env.contains(QStringLiteral("KN_GATEWAY_JWT_SECRET_FILE"))) {
        const auto key = readSecretFile(env.value(QStringLiteral("KN_GATEWAY_JWT_SECRET_FILE")), error);
        if (!key)
            return std::nullopt;
        config.signingKey = *key;
    } else {
        config.signingKey = env.value(QStringLiteral("KN_GATEWAY_JWT_SECRET")).toUtf8();
    }
    // Counted in bytes, after trimming in the file case.
    if (config.signingKey.size() < 32) {
        *error =
            QStringLiteral("set KN_GATEWAY_JWT_SECRET_FILE (or KN_GATEWAY_JWT_SECRET) to a signing key of at "
                           "least 32 bytes");
        return std::nullopt;
    }

    if (env.contains(QStringLiteral("KN_GATEWAY_ACCESS_TOKEN_TTL"))) {
        bool ok = false;
        const qint64 ttl = env.value(QStringLiteral("KN_GATEWAY_ACCESS_TOKEN_TTL")).toLongLong(&ok);
        // 30 * 24 * 3600 is 2592000, the upper bound named in the message.
        if (!ok || ttl < 60 || ttl > 30 * 24 * 3600) {
            *error = QStringLiteral("KN_GATEWAY_ACCESS_TOKEN_TTL must be 60 to 2592000 seconds");
            return std::nullopt;
        }
        config.accessTokenLifetime = std::chrono::seconds(ttl);
    }
    // Unset leaves the folder empty.
    config.storageDir = env.value(QStringLiteral("KN_GATEWAY_STORAGE_DIR"));

    config.database.host = env.value(QStringLiteral("KN_GATEWAY_DB_HOST"), config.database.host);
    if (env.contains(QStringLiteral("KN_GATEWAY_DB_PORT"))) {
        bool ok = false;
        // Text that does not parse as a number is refused.
        config.database.port = env.value(QStringLiteral("KN_GATEWAY_DB_PORT")).toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("KN_GATEWAY_DB_PORT is not a port number");
            return std::nullopt;
        }
    }
    config.database.name = env.value(QStringLiteral("KN_GATEWAY_DB_NAME"), config.database.name);
    config.database.user =
        env.value(QStringLiteral("KN_GATEWAY_DB_USER"), QStringLiteral("kerbnote_gateway"));
    if (env.contains(QStringLiteral("KN_GATEWAY_DB_PASSWORD_FILE"))) {
        const auto password = readSecretFile(env.value(QStringLiteral("KN_GATEWAY_DB_PASSWORD_FILE")), error);
        if (!password)
            return std::nullopt;
        config.database.password = QString::fromUtf8(*password);
    }
    return config;
}

} // namespace kn::backend
