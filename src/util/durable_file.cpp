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
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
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

bool appendDurably(const QString& path, const QByteArray& bytes) {
    const bool created = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (file.write(bytes) != bytes.size() || !syncToDisk(file))
        return false;
#ifndef Q_OS_WIN
    if (created) {
        try {
            syncFolder(QFileInfo(path).absolutePath());
        } catch (const std::exception&) {
            return false;
        }
    }
#else
    Q_UNUSED(created);
#endif
    return true;
}

bool appendLinesDurably(const QString& path, const QByteArray& lines) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() > 0) {
        char last = '\n';
        if (!existing.seek(existing.size() - 1) || !existing.getChar(&last))
            return false;
        existing.close();
        if (last != '\n')
            return appendDurably(path, '\n' + lines);
    }
    return appendDurably(path, lines);
}

} // namespace kn
