#pragma once

#include "platform/credential_store.h"

namespace kn {

// CredentialStore on QtKeychain: the Secret Service (gnome-keyring, KWallet) on
// Linux, the keychain on macOS. It never falls back to storing secrets in a
// plain file. (Windows uses CredentialManagerStore.)
class KeychainCredentialStore final : public CredentialStore {
public:
    // `service` groups the program's entries in the platform's store.
    explicit KeychainCredentialStore(QString service = QStringLiteral("KerbNote Companion"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace kn
