#pragma once

#include "gateway.h"
#include "platform/backend_settings.h"

#include <QString>
#include <QVariantList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace kn::test {

// The database that the test fixture started (scripts/dev-backend with
// KN_BACKEND_STATE_DIR), reached as its administrator for what the phone or an
// operator would do: mint codes, look at the stored rows.
class TestDatabase {
public:
    // Absent, with `why`, when the fixture did not run (no PostgreSQL here).
    static TestDatabase* instance(QString* why);

    backend::DatabaseConfig gatewayDatabase() const;

    // First column of the first row, as text; absent when the statement fails
    // (the error goes to the test log).
    std::optional<QString> scalar(const QString& sql, const QVariantList& values = {});
    // A pairing code for `userId`, as the phone's app makes one.
    QString mintCode(const QString& userId);
    // Forgets every failed redemption, so that one test's rate limit does not reach the next.
    void clearPairingAttempts();
    qint64 journalCount(const QString& userId);
    // The user's journal rows as stored, ordered by GUID.
    nlohmann::ordered_json journalRows(const QString& userId);

private:
    QString m_state;
    int m_port = 0;
};

QString newUserId();

// A signing key for this test process; gateways started again with it accept
// the tokens their predecessors issued.
QByteArray testSigningKey();

// A gateway on the test database, listening on 127.0.0.1:`port` (0: any free
// port), with FakeBackend's publishable key so that clients and contract cases
// can be shared. Fails the process when it cannot start.
std::unique_ptr<backend::Gateway> startTestGateway(quint16 port = 0, const QString& storageDir = {});

BackendSettings settingsFor(const backend::Gateway& gateway);

} // namespace kn::test
