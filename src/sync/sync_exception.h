#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace kn {

// A backend call of the sync client failed; `message` says how.
class SyncException : public std::exception {
public:
    // `status`: the HTTP status of a refused answer, absent when no answer came.
    explicit SyncException(QString message, std::optional<int> status = std::nullopt)
        : m_message(std::move(message)), m_status(status), m_what(toString().toUtf8()) {}

    const QString& message() const { return m_message; }
    const std::optional<int>& status() const { return m_status; }
    // "SyncException: upsert failed: 500"
    QString toString() const { return QStringLiteral("SyncException: ") + m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    std::optional<int> m_status;
    QByteArray m_what;
};

// The backend says that this companion's session was revoked on the server.
class SessionRevokedException final : public SyncException {
public:
    SessionRevokedException() : SyncException(QStringLiteral("companion_session_revoked (server-side)")) {}
};

// The call belongs to a session that is no longer the current one (a sign-out or
// a new pairing came while it waited), or its row is another user's: nothing was
// sent for it under the current session.
class SessionChangedException final : public SyncException {
public:
    explicit SessionChangedException(QString message) : SyncException(std::move(message)) {}
};

} // namespace kn
