/*
 * Reads a whole disk file into memory only when it is a regular file of at most maxBytes, and
 * otherwise returns a BoundedReadFailure naming the problem: missing, not a file, unreadable, or
 * too large with the size seen. Windows builds check the path with QFileInfo and then read through
 * QFile. Other builds open one descriptor and use it for both the type check and the read, so the
 * checks and the bytes concern the same opened file. Both versions ask for one byte past the
 * limit, so a file that grew after its size was checked still fails as too large without being
 * read in full.
 */
#include "watcher/bounded_file_read.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kn {

#ifdef Q_OS_WIN

BoundedRead readBoundedRegularFile(const QString& path, qint64 maxBytes) {
    const QFileInfo info(path);
    if (!info.exists())
        return BoundedReadFailure{BoundedReadProblem::missing, QStringLiteral("no such file")};
    if (info.isDir())
        return BoundedReadFailure{BoundedReadProblem::notAFile, QStringLiteral("is a folder")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return BoundedReadFailure{BoundedReadProblem::unreadable, file.errorString()};
    // Pipes and devices are sequential; only disk files are read.
    if (file.isSequential())
        return BoundedReadFailure{BoundedReadProblem::notAFile, QStringLiteral("not a regular file")};
    if (file.size() > maxBytes)
        return BoundedReadFailure{BoundedReadProblem::tooLarge, QString(), file.size()};
    // Asking for maxBytes + 1 bytes makes growth since the size check visible: with a limit of 100
    // and a file grown to 150 bytes, 101 bytes come back and the read fails as tooLarge.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return BoundedReadFailure{BoundedReadProblem::unreadable, file.errorString()};
    // The reported size is at least maxBytes + 1, so it exceeds the limit even when file.size()
    // still gives the length from before the file grew.
    if (bytes.size() > maxBytes)
        return BoundedReadFailure{BoundedReadProblem::tooLarge, QString(), qMax(file.size(), maxBytes + 1)};
    return bytes;
}

#else

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor on every return path of the read; a negative fd, left by a failed open, is
// not closed.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

BoundedRead readBoundedRegularFile(const QString& path, qint64 maxBytes) {
    // Non-blocking: opening a pipe for reading would wait for a writer.
    const Descriptor file{
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    // ENOENT or ENOTDIR means a part of the path is absent, which is reported as missing; any
    // other open error, such as a refused permission, is reported as unreadable.
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return BoundedReadFailure{BoundedReadProblem::missing, systemError(error)};
        return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(error)};
    }
    struct stat status {};
    // Type and size come from the opened descriptor, not from a second look-up of the path, so
    // they describe the same file that is read below.
    if (::fstat(file.fd, &status) != 0)
        return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(errno)};
    if (!S_ISREG(status.st_mode))
        return BoundedReadFailure{BoundedReadProblem::notAFile, S_ISDIR(status.st_mode)
                                                                    ? QStringLiteral("is a folder")
                                                                    : QStringLiteral("not a regular file")};
    if (qint64(status.st_size) > maxBytes)
        return BoundedReadFailure{BoundedReadProblem::tooLarge, QString(), qint64(status.st_size)};

    // The buffer holds the fstat size plus one byte, capped at maxBytes + 1; the extra byte is
    // where growth first shows. For a 10-byte file and a limit of 100 the buffer starts at 11
    // bytes.
    QByteArray bytes(qsizetype(qMin<qint64>(status.st_size, maxBytes) + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // A full buffer that is already past the limit proves the file holds more than maxBytes.
        // Otherwise the buffer grows to twice its size, at least 4096 and at most maxBytes + 1:
        // with the 11-byte buffer full it becomes min(4096, 101) = 101.
        if (total == bytes.size()) {
            if (total > maxBytes)
                break;
            // Grew since fstat: room up to one byte past the limit.
            bytes.resize(qsizetype(qMin<qint64>(qMax<qint64>(total * 2, 4096), maxBytes + 1)));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + total, size_t(bytes.size() - total));
        // A read interrupted by a signal is retried instead of being reported as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(errno)};
        if (got == 0)
            break;
        total += got;
    }
    // total never exceeds maxBytes + 1, so for a file that grew the reported size is only a lower
    // bound.
    if (total > maxBytes)
        return BoundedReadFailure{BoundedReadProblem::tooLarge, QString(), total};
    // Drops the unused room left over from the fstat size or the growth step.
    bytes.truncate(qsizetype(total));
    return bytes;
}

#endif

} // namespace kn
