/*
 * Reads, writes and deletes secrets by key through QtKeychain jobs, all under one service name.
 * Each operation builds its job with makeJob, waits for it with run, then raises any job error as
 * CredentialStoreException through fail. A missing entry reads as nullopt, and deleting one is no
 * error.
 */
#include "platform/linux/keychain_credential_store.h"

#include "platform/qt/signal_latch.h"

#include <memory>
#include <qt6keychain/keychain.h>

namespace kn {

namespace {

template <typename Job>
std::unique_ptr<Job, DeleteLater> makeJob(const QString& service, const QString& key) {
    std::unique_ptr<Job, DeleteLater> job(new Job(service));
    // Without auto-delete, the job outlives its finished signal, so error() and textData() can
    // still be read after the wait.
    job->setAutoDelete(false);
    // With no secure backend the job fails, and fail() raises that failure.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits until it has finished.
QCoro::Task<> run(QKeychain::Job* job) {
    SignalLatch finished(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

[[noreturn]] void fail(const char* operation, const QKeychain::Job& job) {
    throw CredentialStoreException(QStringLiteral("secure store %1 failed: %2")
                                       .arg(QLatin1String(operation), job.errorString())
                                       .toStdString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", *job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail("write", *job);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    // Removing an entry that is not there counts as success.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("delete", *job);
}

} // namespace kn
