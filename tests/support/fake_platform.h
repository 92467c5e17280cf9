#pragma once

#include "platform/app_environment.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/url_launcher.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

namespace kn::test {

// A clock that stands still until a test moves it.
// Records the addresses it is asked to open; answers `succeeds`.
class FakeUrlLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool succeeds = true;
    bool openUrl(const QUrl& url) override {
        opened << url;
        return succeeds;
    }
};

class ManualClock final : public Clock {
public:
    // 2025-06-01 12:00:00 local time unless told otherwise.
    ManualClock() : m_now(KnDateTime::fromLocalFields(2025, 6, 1, 12, 0, 0)) {}
    explicit ManualClock(KnDateTime now) : m_now(now) {}

    KnDateTime now() const override { return m_now; }
    void set(KnDateTime now) { m_now = now; }
    void advance(std::chrono::microseconds by) { m_now = addDuration(m_now, by); }

private:
    KnDateTime m_now;
};

// An in-memory secure store that completes at once, counts writes and can be
// told to fail.
class MemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        ++reads;
        if (failReads)
            throw CredentialStoreException("secure store read failed: locked");
        const auto it = values.constFind(key);
        co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override {
        ++writes;
        if (failWrites)
            throw CredentialStoreException("secure store write failed: locked");
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        ++removes;
        values.remove(key);
        co_return;
    }

    QHash<QString, QString> values;
    int reads = 0;
    int writes = 0;
    int removes = 0;
    bool failReads = false;
    bool failWrites = false;
};

// The running process as a test describes it.
class FakeAppEnvironment final : public AppEnvironment {
public:
    QString executablePath() const override { return executable; }
    std::optional<QString> environmentValue(const QString& name) const override {
        const auto it = variables.constFind(name);
        return it == variables.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    std::optional<QString> documentsFolder() const override { return documents; }
    QString homeFolder() const override { return home; }

    QString executable;
    QHash<QString, QString> variables;
    std::optional<QString> documents;
    QString home;
};

} // namespace kn::test
