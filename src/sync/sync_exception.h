#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace kn {

// A backend call of the sync client failed; `message` says how.
class SyncException : public std::exception {
public:
    explicit SyncException(QString message) : m_message(std::move(message)), m_what(toString().toUtf8()) {}

    const QString& message() const { return m_message; }
    // "SyncException: upsert failed: 500"
    QString toString() const { return QStringLiteral("SyncException: ") + m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The backend says that this companion's session was revoked on the server.
class SessionRevokedException final : public SyncException {
public:
    SessionRevokedException() : SyncException(QStringLiteral("companion_session_revoked (server-side)")) {}
};

} // namespace kn
