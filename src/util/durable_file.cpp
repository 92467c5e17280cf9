#include "util/durable_file.h"

#include "util/errors.h"
#include "util/log_redaction.h"
#include "util/native_path.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kn {

namespace {

bool syncToDisk(QFile& file) {
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

#ifndef Q_OS_WIN
// A rename or a new file lives in its folder's entries: until the folder is
// flushed too, a power loss can undo it although the file's data are on disk.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    // EINVAL: a file system that has nothing to flush for folders.
    if (!synced && error != EINVAL)
        throw std::system_error(error, std::generic_category());
}
#endif

// Moves `from` over `to` and makes the move durable. Throws std::system_error.
void replaceDurably(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    if (!MoveFileExW(toNativePath(from).c_str(), toNativePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::system_error(int(GetLastError()), std::system_category());
#else
    std::filesystem::rename(toNativePath(from), toNativePath(to));
    syncFolder(QFileInfo(to).absolutePath());
#endif
}

QString reasonText(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return QString::fromLocal8Bit(system->code().message().c_str());
    return QString::fromLocal8Bit(error.what());
}

} // namespace

void writeFileDurably(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".tmp");
    // A temporary file left by a crash, or anything put in its place (a link
    // would be written through, a pipe would block): removed, never opened. The
    // new one is created exclusively, which follows no link and opens nothing
    // that exists.
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileError(QStringLiteral("cannot write %1: %2").arg(redactPath(temporary), file.errorString()));
    if (file.write(bytes) != bytes.size() || !syncToDisk(file)) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(temporary);
        throw FileError(QStringLiteral("cannot write %1: %2").arg(redactPath(temporary), reason));
    }
    file.close();
    try {
        replaceDurably(temporary, path);
    } catch (const std::exception& error) {
        // Every failure leaves the folder as it was and reaches the caller as a FileError.
        QFile::remove(temporary);
        throw FileError(QStringLiteral("cannot rename %1: %2").arg(redactPath(temporary), reasonText(error)));
    }
}

namespace {

#ifdef Q_OS_WIN

bool appendImpl(const QString& path, const QByteArray& bytes, bool endTornLine) {
    QByteArray out = bytes;
    if (endTornLine) {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.size() > 0) {
            char last = '\n';
            if (!existing.seek(existing.size() - 1) || !existing.getChar(&last))
                return false;
            if (last != '\n')
                out.prepend('\n');
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(out) == out.size() && syncToDisk(file);
}

#else

bool appendImpl(const QString& path, const QByteArray& bytes, bool endTornLine) {
    // Non-blocking, so that a pipe in the file's place is refused instead of
    // waiting for a reader; only a regular file is written.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const bool created = status.st_size == 0;
    QByteArray out = bytes;
    if (endTornLine && status.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, status.st_size - 1) != 1)
            return false;
        if (last != '\n')
            out.prepend('\n');
    }
    qsizetype written = 0;
    while (written < out.size()) {
        const ssize_t got = ::write(fd, out.constData() + written, size_t(out.size() - written));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        written += got;
    }
    if (::fsync(fd) != 0)
        return false;
    if (created) {
        try {
            syncFolder(QFileInfo(path).absolutePath());
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

#endif

} // namespace

bool appendDurably(const QString& path, const QByteArray& bytes) {
    return appendImpl(path, bytes, false);
}

bool appendLinesDurably(const QString& path, const QByteArray& lines) {
    return appendImpl(path, lines, true);
}

} // namespace kn
