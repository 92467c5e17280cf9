/*
 * Reads a whole regular file up to a byte limit by opening the path first and then judging the
 * opened handle: on Windows through QFile and the handle's file type, elsewhere through open flags
 * and fstat. Both branches hand the read to readCapped, which stops at end of file or one byte
 * past the limit, and report oversize through tooLarge. describeBoundedReadFailure turns any
 * failure into a short reason for a log line.
 */
#include "util/bounded_file_read.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QFileInfo>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kn {

namespace {

// Reads into a buffer sized from `sizeHint`, growing it up to one byte past
// `maxBytes`; `readSome` returns the bytes read, 0 at the end, -1 on an error.
template <typename ReadSome>
std::variant<QByteArray, int> readCapped(qint64 sizeHint, qint64 maxBytes, ReadSome&& readSome) {
    // Starts at the size hint clamped to 0..maxBytes plus one byte, so a file of exactly its
    // reported size fills all but one byte and the next read returns 0; hint 100 with limit 65536
    // gives 101 bytes.
    QByteArray bytes(qsizetype(qMin<qint64>(qMax<qint64>(sizeHint, 0), maxBytes) + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            // A full buffer already past the limit means maxBytes + 1 bytes were read; the caller
            // reports that as too large.
            if (total > maxBytes)
                break;
            // Grew since its size was taken: room up to one byte past the limit.
            bytes.resize(qsizetype(qMin<qint64>(qMax<qint64>(total * 2, 4096), maxBytes + 1)));
        }
        // A read may return fewer bytes than `room`; the loop keeps asking until 0 or an error.
        const qint64 got = readSome(bytes.data() + total, qint64(bytes.size() - total));
        // The error number is captured right after the failed read, before later calls can change
        // errno.
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        total += got;
    }
    bytes.truncate(qsizetype(total));
    return bytes;
}

BoundedReadFailure tooLarge(qint64 size) {
    return BoundedReadFailure{BoundedReadProblem::tooLarge, QString(), size};
}

} // namespace

// Only tooLarge and symbolicLink get fixed wording; every other problem returns the system message
// stored in the failure.
QString describeBoundedReadFailure(const BoundedReadFailure& failure, qint64 maxBytes) {
    switch (failure.problem) {
    case BoundedReadProblem::tooLarge:
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    case BoundedReadProblem::symbolicLink:
        return QStringLiteral("a symbolic link, which is not followed");
    case BoundedReadProblem::missing:
    case BoundedReadProblem::notAFile:
    case BoundedReadProblem::unreadable:
        break;
    }
    return failure.message;
}

#ifdef Q_OS_WIN

BoundedRead readBoundedRegularFile(const QString& path, qint64 maxBytes, FollowLinks followLinks) {
    const QFileInfo info(path);
    // A dangling link does not "exist" but is still a link, so it goes on to the link check
    // instead of being reported missing.
    if (!info.exists() && !info.isSymLink())
        return BoundedReadFailure{BoundedReadProblem::missing, QStringLiteral("no such file")};
    if (followLinks == FollowLinks::no && (info.isSymLink() || info.isJunction()))
        return BoundedReadFailure{BoundedReadProblem::symbolicLink, QStringLiteral("a symbolic link")};
    if (info.isDir())
        return BoundedReadFailure{BoundedReadProblem::notAFile, QStringLiteral("is a folder")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return BoundedReadFailure{BoundedReadProblem::unreadable, file.errorString()};
    // Pipes and devices are not disk files, whatever their name.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    // Judged on the handle already opened, so a path swapped to a pipe or device after the checks
    // above is still caught.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return BoundedReadFailure{BoundedReadProblem::notAFile, QStringLiteral("not a regular file")};
    const qint64 size = file.size();
    if (size > maxBytes)
        return tooLarge(size);
    auto read = readCapped(size, maxBytes, [&](char* data, qint64 room) { return file.read(data, room); });
    if (std::holds_alternative<int>(read))
        return BoundedReadFailure{BoundedReadProblem::unreadable, file.errorString()};
    QByteArray bytes = std::get<QByteArray>(std::move(read));
    // The file grew after its size was taken; the reported size is kept at least maxBytes + 1.
    if (bytes.size() > maxBytes)
        return tooLarge(qMax(size, maxBytes + 1));
    return bytes;
}

#else

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

BoundedRead readBoundedRegularFile(const QString& path, qint64 maxBytes, FollowLinks followLinks) {
    // Non-blocking: opening a pipe for reading would wait for a writer.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks == FollowLinks::no ? O_NOFOLLOW : 0);
    // Descriptor closes the fd on every return below.
    const Descriptor file{::open(QFile::encodeName(path).constData(), flags)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return BoundedReadFailure{BoundedReadProblem::missing, systemError(error)};
        // With O_NOFOLLOW, ELOOP means the final path component is a link; with links followed it
        // is an ordinary failure.
        if (error == ELOOP && followLinks == FollowLinks::no)
            return BoundedReadFailure{BoundedReadProblem::symbolicLink, systemError(error)};
        return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(error)};
    }
    struct stat status {};
    // fstat on the open descriptor judges the file that is read, not whatever the path names now.
    if (::fstat(file.fd, &status) != 0)
        return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(errno)};
    if (!S_ISREG(status.st_mode))
        return BoundedReadFailure{BoundedReadProblem::notAFile, S_ISDIR(status.st_mode)
                                                                    ? QStringLiteral("is a folder")
                                                                    : QStringLiteral("not a regular file")};
    if (qint64(status.st_size) > maxBytes)
        return tooLarge(qint64(status.st_size));
    auto read = readCapped(qint64(status.st_size), maxBytes, [&](char* data, qint64 room) {
        for (;;) {
            const ssize_t got = ::read(file.fd, data, size_t(room));
            // EINTR retries the same read; any other result, including -1 with its errno, goes
            // back to readCapped.
            if (got >= 0 || errno != EINTR)
                return qint64(got);
        }
    });
    if (const int* error = std::get_if<int>(&read))
        return BoundedReadFailure{BoundedReadProblem::unreadable, systemError(*error)};
    QByteArray bytes = std::get<QByteArray>(std::move(read));
    // The file grew after fstat; at most one extra byte was read, so the size is maxBytes + 1.
    if (bytes.size() > maxBytes)
        return tooLarge(bytes.size());
    return bytes;
}

#endif

} // namespace kn
