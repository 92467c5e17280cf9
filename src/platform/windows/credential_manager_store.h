#pragma once

#include "platform/credential_store.h"

namespace kn {

// CredentialStore on the Windows Credential Manager: one generic credential per
// key, named "<service>/<key>", for the current user on this machine.
class CredentialManagerStore final : public CredentialStore {
public:
    explicit CredentialManagerStore(QString service = QStringLiteral("KerbNote Companion"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    std::wstring target(const QString& key) const;

    QString m_service;
};

} // namespace kn
