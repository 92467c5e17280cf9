/*
 * Implements a credential store over the Windows Credential Manager: each key becomes a target
 * named service/key, and each operation calls the win32 credential helpers directly. The
 * coroutines contain no co_await, so they finish without suspending. A missing credential on read
 * answers nullopt; any other failure is thrown as a CredentialStoreException carrying the system's
 * message text.
 */
#include "platform/windows/credential_manager_store.h"

#include "platform/win32/credential_manager.h"
#include "platform/win32/win32_error.h"

namespace kn {

namespace {

[[noreturn]] void fail(const char* operation, unsigned long error) {
    // The message has the form "secure store read failed: " followed by the system's text for the
    // error.
    throw CredentialStoreException(
        QStringLiteral("secure store %1 failed: %2")
            .arg(QLatin1String(operation), QString::fromStdWString(win32::systemErrorText(error)))
            .toStdString());
}

} // namespace

CredentialManagerStore::CredentialManagerStore(QString service) : m_service(std::move(service)) {}

std::wstring CredentialManagerStore::target(const QString& key) const {
    // A service "kn" and key "token" give the target "kn/token".
    return (m_service + QLatin1Char('/') + key).toStdWString();
}

// The Credential Manager answers at once, from this process: no thread needed.
QCoro::Task<std::optional<QString>> CredentialManagerStore::read(QString key) {
    const win32::CredentialRead read = win32::readCredential(target(key));
    // Only a missing credential is an empty answer; any other read error throws below.
    if (read.missing())
        co_return std::nullopt;
    if (!read.secret)
        fail("read", read.error);
    co_return QString::fromStdWString(*read.secret);
}

QCoro::Task<> CredentialManagerStore::write(QString key, QString value) {
    if (const unsigned long error =
            win32::writeCredential(target(key), key.toStdWString(), value.toStdWString()))
        fail("write", error);
    co_return;
}

QCoro::Task<> CredentialManagerStore::remove(QString key) {
    if (const unsigned long error = win32::deleteCredential(target(key)))
        fail("delete", error);
    co_return;
}

} // namespace kn
