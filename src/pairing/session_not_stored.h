#pragma once

#include "platform/credential_store.h"

namespace kn {

// A new pairing whose session the credential store refused to keep: the
// session is in use for this run only (never kept anywhere else), and the
// redeemed code is spent. AuthManager::acceptRedeemedTokens raises it after
// adopting the session.
class SessionNotStoredException : public CredentialStoreException {
public:
    using CredentialStoreException::CredentialStoreException;
};

} // namespace kn
