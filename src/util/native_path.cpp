#include "util/native_path.h"

#include <QDir>
#include <QFile>

namespace kn {

std::filesystem::path toNativePath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(path);
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
#endif
}

QString fromNativePath(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
    // A listing joins its entries with "\"; Qt's form of a path uses "/", as
    // every other path in the program does.
    return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

} // namespace kn
