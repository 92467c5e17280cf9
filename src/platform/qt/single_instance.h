#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kn {

// One companion per user. The first launch takes a lock file and listens on a
// local socket that only this user can reach; a later launch finds the lock
// held, asks the running one to show its window (or only says hello, for a
// start at sign-in) and ends. A lock or socket left behind by a crash never
// blocks the next start: the lock names its process, and a dead one's lock is
// taken over, as is a lock that names no process at all.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kContactTimeout{5'000};
    // How long a quit waits for the later launch that asked to hang up.
    static constexpr std::chrono::milliseconds kQuitGrace{1'000};
    // How long a lock that names no process is given to name one.
    static constexpr std::chrono::milliseconds kUnnamedLockGrace{300};

    enum class Role { primary, secondary };
    // What a later launch asks of the running companion: its window, only an
    // answer (a start at sign-in), or to quit as the tray's Quit does (the
    // uninstaller's "--quit").
    enum class Request { show, hello, quit };

    // `lockFolder` holds the lock file; `serverName` is the local socket's name
    // (a full path on Unix). defaultLockFolder() and defaultServerName() give
    // the per-user ones.
    SingleInstance(QString lockFolder, QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultLockFolder();
    static QString defaultServerName();

    // Takes the lock and starts listening (primary), or finds a running
    // companion (secondary). Throws FileError when the lock folder cannot be used.
    Role claim();

    // For a secondary: hands `request` to the running companion. False when it
    // did not answer in time.
    bool contactPrimary(Request request, std::chrono::milliseconds timeout = kContactTimeout);

    QString lockFilePath() const;

signals:
    // A later launch asked the running companion to show its window.
    void showRequested();
    // A later launch asked the running companion to quit.
    void quitRequested();

private:
    void onConnection();
    void quitOnceAnswered(QLocalSocket* socket);
    bool holderIsNamed() const;
    bool takeOverUnnamedLock();
    bool takeOverOwnPidLock();
    // Removes a lock judged stale and takes it, logging `which` lock it was.
    bool takeOverStaleLock(const QString& which);

    QString m_lockFolder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace kn
