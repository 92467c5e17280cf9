#include "platform/qt/single_instance.h"

#include "util/errors.h"
#include "util/log_redaction.h"
#include "util/logging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <memory>
#include <utility>

namespace kn {

namespace {

constexpr qint64 kMaxMessage = 64;

QString lockFileName() {
    return QStringLiteral("kerbnote-companion.lock");
}

} // namespace

SingleInstance::SingleInstance(QString lockFolder, QString serverName, QObject* parent)
    : QObject(parent), m_lockFolder(std::move(lockFolder)), m_serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    // The lock goes last, so that a next start finds no socket of ours left.
    m_lock.reset();
}

QString SingleInstance::defaultLockFolder() {
#if defined(Q_OS_WIN)
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    // Per user, mode 0700, emptied at log-out.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

QString SingleInstance::defaultServerName() {
#if defined(Q_OS_WIN)
    // Pipe names are machine-wide: the user's name keeps each user's companion apart.
    const QByteArray user =
        (qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME")).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("KerbNoteCompanion-") + QString::fromLatin1(digest);
#else
    return QDir(defaultLockFolder()).filePath(QStringLiteral("kerbnote-companion.socket"));
#endif
}

QString SingleInstance::lockFilePath() const {
    return QDir(m_lockFolder).filePath(lockFileName());
}

SingleInstance::Role SingleInstance::claim() {
    if (m_lock && m_lock->isLocked())
        return Role::primary;
    if (m_lockFolder.isEmpty() || !QDir().mkpath(m_lockFolder))
        throw FileError(QStringLiteral("cannot create the folder for the instance lock: %1")
                            .arg(redactPath(m_lockFolder)));
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // A running companion's lock never turns stale by age; only a dead process's lock does.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0) && !takeOverOwnPidLock() && !takeOverUnnamedLock()) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return Role::secondary;
        throw FileError(QStringLiteral("cannot take the instance lock %1 (%2)")
                            .arg(redactPath(lockFilePath()), m_lock->error() == QLockFile::PermissionError
                                                                 ? QStringLiteral("permission denied")
                                                                 : QStringLiteral("unknown error")));
    }
    // Holding the lock, no other companion of this user listens: a socket left by a crash goes.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!m_server->listen(m_serverName))
        logLine(
            lcAgent,
            QStringLiteral("a second launch cannot reach this companion: %1").arg(m_server->errorString()));
    return Role::primary;
}

// A lock that names this very process was left by a companion that ended
// without removing it and whose process number this one has been given again
// (Windows reuses them, Wine from its first numbers after each start): no one
// holds it, though its holder looks alive.
bool SingleInstance::takeOverOwnPidLock() {
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_lock->error() != QLockFile::LockFailedError || !m_lock->getLockInfo(&pid, &host, &application) ||
        pid != QCoreApplication::applicationPid() || host != QSysInfo::machineHostName())
        return false;
    return takeOverStaleLock(QStringLiteral("left under this process's number"));
}

bool SingleInstance::holderIsNamed() const {
    qint64 pid = 0;
    QString host;
    QString application;
    return m_lock->getLockInfo(&pid, &host, &application) && pid > 0;
}

bool SingleInstance::takeOverUnnamedLock() {
    // A dead holder's lock is taken over by QLockFile itself. A lock that names
    // nobody (empty or unreadable: a crash between creating and writing it)
    // would block every start for ever; a companion that has just created it
    // names itself at once, so it is given a moment first.
    if (m_lock->error() != QLockFile::LockFailedError || holderIsNamed())
        return false;
    QThread::msleep(static_cast<unsigned long>(kUnnamedLockGrace.count()));
    if (holderIsNamed())
        return false;
    return takeOverStaleLock(QStringLiteral("that named no process"));
}

bool SingleInstance::takeOverStaleLock(const QString& which) {
    // Refused while a live process holds the file (its lock on it, or on Windows its open handle).
    if (!m_lock->removeStaleLockFile() || !m_lock->tryLock(0))
        return false;
    logLine(lcAgent,
            QStringLiteral("took over an instance lock %1: %2").arg(which, redactPath(lockFilePath())));
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A launch that says nothing, or never hangs up, is let go.
        QTimer::singleShot(kContactTimeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            const QByteArray line = socket->readLine(kMaxMessage).trimmed();
            // The later launch hangs up once it has read the answer. Hanging up
            // here first would lose it on Windows, where a pipe's unread data is
            // dropped when its server side disconnects.
            socket->write("ok\n");
            socket->flush();
            if (line == "show")
                emit showRequested();
            else if (line == "quit")
                quitOnceAnswered(socket);
        });
    }
}

void SingleInstance::quitOnceAnswered(QLocalSocket* socket) {
    // An ending process closes its pipes, and Windows then drops what the
    // later launch has not read yet: quit when it hangs up, or a moment after
    // the answer went out (Wine tells of a hang-up only at the next read).
    auto asked = std::make_shared<bool>(false);
    const auto quit = [this, asked] {
        if (!std::exchange(*asked, true))
            emit quitRequested();
    };
    connect(socket, &QObject::destroyed, this, quit);
    QTimer::singleShot(kQuitGrace, this, quit);
}

bool SingleInstance::contactPrimary(Request request, std::chrono::milliseconds timeout) {
    const char* message = request == Request::show   ? "show\n"
                          : request == Request::quit ? "quit\n"
                                                     : "hello\n";
    const QDeadlineTimer deadline(timeout);
    // The running companion may have taken the lock and not be listening yet.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 500)))) {
            socket.write(message);
            if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
                return false;
            while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
            }
            return socket.readLine(kMaxMessage).trimmed() == "ok";
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace kn
