#pragma once

#include "platform/credential_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kn {

// The one long-lived credential, the refresh token, in the platform's secure
// credential store. Store errors are not caught here.
class SessionStore {
public:
    static inline const QString kRefreshTokenKey = QStringLiteral("kerbnote_agent_refresh_token");

    explicit SessionStore(CredentialStore& store) : m_store(store) {}

    QCoro::Task<std::optional<QString>> readRefreshToken() const;
    QCoro::Task<> writeRefreshToken(QString token) const;
    QCoro::Task<> clear() const;

private:
    CredentialStore& m_store;
};

} // namespace kn
