#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kn {

// The platform's store could not be read or written (locked, unavailable, refused).
class CredentialStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user secure credential store: one secret string under a key, kept
// across restarts and protected by the operating system. Failures raise
// CredentialStoreException; a key that does not exist is not a failure.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Replaces any earlier value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deleting a key that does not exist succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The platform's own store: the Credential Manager on Windows, the Secret
// Service (through QtKeychain) elsewhere.
std::unique_ptr<CredentialStore> createCredentialStore();

} // namespace kn
