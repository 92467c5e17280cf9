// Every answer body the backend sends, read the way the program reads it: the
// token object of a pairing or refresh, a 4xx body that may announce a revoked
// session, the linked account, and the revoke and wipe counts. Never a crash:
// a body is either read or refused with the clients' own errors.
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_exception.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

class FixedClock final : public kn::Clock {
public:
    kn::KnDateTime now() const override {
        return kn::KnDateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, false);
    }
};

class MemoryStore final : public kn::CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        const auto it = values.constFind(key);
        co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        values.remove(key);
        co_return;
    }
    QHash<QString, QString> values;
};

class Environment final : public kn::AppEnvironment {
public:
    QString executable;
    QString executablePath() const override { return executable; }
    std::optional<QString> environmentValue(const QString&) const override { return std::nullopt; }
    std::optional<QString> documentsFolder() const override { return std::nullopt; }
    QString homeFolder() const override { return QString(); }
};

// Answers every request with the body under test.
class AnswerClient final : public kn::HttpClient {
public:
    explicit AnswerClient(const kn::HttpResponse* answer) : m_answer(answer) {}
    QCoro::Task<kn::HttpResponse> send(kn::HttpRequest) override { co_return *m_answer; }

private:
    const kn::HttpResponse* m_answer;
};

struct Rig {
    QTemporaryDir folder;
    Environment environment;
    FixedClock clock;
    MemoryStore secure;
    kn::HttpResponse answer;
    AnswerClient pairingHttp{&answer};
    kn::PairingClient pairing{pairingHttp, kn::BackendSettings::fromBuildConfig(), clock};
    std::unique_ptr<kn::AuthManager> auth;
    std::unique_ptr<kn::SupabaseSyncClient> sync;

    Rig() {
        environment.executable = folder.filePath(QStringLiteral("kerbnote-companion"));
        auth = std::make_unique<kn::AuthManager>(
            pairing, secure, environment, [] { return false; }, clock);
        const kn::CompanionSessionTokens tokens{
            QStringLiteral("access"), QStringLiteral("refresh"), QStringLiteral("user-1"),
            kn::KnDateTime::fromMicrosecondsSinceEpoch(4'000'000'000'000'000, false)};
        QCoro::waitFor(auth->acceptRedeemedTokens(tokens));
        sync = std::make_unique<kn::SupabaseSyncClient>(*auth, std::make_unique<AnswerClient>(&answer),
                                                        kn::BackendSettings::fromBuildConfig(), clock);
    }
};

Rig* g_rig = nullptr;

template <typename T> QCoro::Task<> settle(QCoro::Task<T>&& task, bool& done) {
    try {
        co_await std::move(task);
    } catch (const kn::SyncException&) {
    } catch (const std::exception&) {
        // The JSON reader's own error for a body that is not JSON.
    }
    done = true;
}

// Runs one read to its end; the clients' documented failures are fine, anything
// else is not. (QCoro::waitFor never returns for a task that fails at once.)
template <typename T> void read(QCoro::Task<T> task) {
    bool done = false;
    const QCoro::Task<> running = settle(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.*=false"));
    static Rig rig;
    g_rig = &rig;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = *g_rig;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    try {
        rig.pairing._parseTokens(body);
    } catch (const kn::PairingException&) {
    }

    // Every 4xx status reads the body alike: one of them covers the reader.
    kn::SupabaseSyncClient::_isRevokedResponse(kn::HttpResponse{401, body});

    rig.answer = kn::HttpResponse{200, body};
    read(rig.sync->fetchLmuLinkedAccountHandle());
    read(rig.sync->revokeCompanion());
    read(rig.sync->wipeAllCompanionData());
    return 0;
}
