#pragma once

// Fakes of the platform facilities that game discovery and watching use.

#include "platform/file_system_watcher.h"
#include "platform/preference_store.h"
#include "platform/process_runner.h"
#include "platform/steam_install.h"

#include <QMap>
#include <QPair>
#include <functional>
#include <optional>

namespace kn::test {

// Preferences in memory; counts writes.
class FakePreferenceStore final : public PreferenceStore {
public:
    QMap<QString, QString> values;
    int writes = 0;

    std::optional<QString> readString(const QString& key) const override {
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key);
    }
    void writeString(const QString& key, const QString& value) override {
        values.insert(key, value);
        ++writes;
    }
    void remove(const QString& key) override {
        values.remove(key);
        ++writes;
    }
};

// Hands out a fixed list of Steam install folders, or absent (registry unreadable).
class FakeSteamInstallLookup final : public SteamInstallLookup {
public:
    std::optional<QStringList> folders;
    int calls = 0;

    explicit FakeSteamInstallLookup(std::optional<QStringList> installFolders = QStringList())
        : folders(std::move(installFolders)) {}
    QCoro::Task<std::optional<QStringList>> steamInstallFolders() override {
        ++calls;
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
        co_return std::optional<QStringList>(folders);
    }
};

// Records each run and answers with a scripted result.
class FakeProcessRunner final : public ProcessRunner {
public:
    ProcessResult result = ProcessFinished{0, {}};
    QList<QPair<QString, QStringList>> runs;

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override {
        runs.append({program, arguments});
        co_return ProcessResult(result);
    }
};

// A watcher that reports what the test tells it to.
class FakeFileSystemWatcher final : public FileSystemWatcher {
public:
    bool failStart = false;
    QString startedFolder;
    bool running = false;

    bool start(const QString& folder) override {
        startedFolder = folder;
        running = !failStart;
        return running;
    }
    void stop() override { running = false; }
    QString errorString() const override {
        return failStart ? QStringLiteral("No such file or directory") : QString();
    }

    void report(FileChangeKind kind, const QString& path) {
        if (running)
            emit changed(kind, path);
    }
    void reportLoss(WatchLoss reason, const QString& detail) {
        if (running)
            emit eventsLost(reason, detail);
    }
};

} // namespace kn::test
