#include "util/durable_file.h"

#include "util/errors.h"
#include "util/log_redaction.h"

#include <QFile>
#include <filesystem>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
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
    std::error_code error;
    // std::filesystem::rename replaces an existing target on every platform.
    std::filesystem::rename(std::filesystem::path(temporary.toStdWString()),
                            std::filesystem::path(path.toStdWString()), error);
    if (error) {
        QFile::remove(temporary);
        throw FileError(QStringLiteral("cannot rename %1: %2")
                            .arg(redactPath(temporary), QString::fromLocal8Bit(error.message().c_str())));
    }
}

bool appendDurably(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(bytes) == bytes.size() && syncToDisk(file);
}

} // namespace kn
