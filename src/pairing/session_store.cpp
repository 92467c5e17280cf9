/*
 * Reads, writes and removes the refresh token under one fixed key in the credential store, handing
 * each store task straight back to the caller.
 */
#include "pairing/session_store.h"

namespace kn {

QCoro::Task<std::optional<QString>> SessionStore::readRefreshToken() const {
    return m_store.read(kRefreshTokenKey);
}

QCoro::Task<> SessionStore::writeRefreshToken(QString token) const {
    return m_store.write(kRefreshTokenKey, std::move(token));
}

QCoro::Task<> SessionStore::clear() const {
    return m_store.remove(kRefreshTokenKey);
}

} // namespace kn
