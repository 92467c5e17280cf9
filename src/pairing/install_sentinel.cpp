#include "pairing/install_sentinel.h"

#include "util/native_path.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace kn {

namespace {

const QString kWindowsApps = QStringLiteral("\\windowsapps\\");

// The folder part of a path, with either separator, so Windows paths work on any platform.
QString parentFolder(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut <= 0 ? path.left(cut + 1) : path.left(cut);
}

QString joinPath(const QStringList& pieces) {
    return pieces.join(QDir::separator());
}

// What tells a folder from one made again at the same path (an uninstall removes
// the program's folder, a reinstall makes a new one): its creation time and, where
// there is one, its file number. Empty when the folder cannot be examined.
QString folderIdentity(const QString& folder) {
    QString identity;
#ifndef Q_OS_WIN
    struct stat info {};
    if (::stat(toNativePath(folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    identity = QString::number(quint64(info.st_ino));
#else
    if (!QFileInfo(folder).isDir())
        return {};
#endif
    const QDateTime born = QFileInfo(folder).birthTime();
    if (born.isValid())
        identity += QLatin1Char('@') + QString::number(born.toMSecsSinceEpoch());
    return identity;
}

// True when the marker is in place afterwards; a half-written one is removed.
bool writeMarker(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QFileInfo::exists(path);
    if (file.write("paired") == 6 && file.flush())
        return true;
    file.close();
    QFile::remove(path);
    return false;
}

} // namespace

InstallSentinel::InstallSentinel(const AppEnvironment& environment, std::function<bool()> isMsix,
                                 SupportFolderProvider supportFolder)
    : m_environment(environment), m_isMsix(std::move(isMsix)), m_supportFolder(std::move(supportFolder)) {}

std::optional<QString> InstallSentinel::_packageFamilyNameFromExePath(const QString& executablePath) {
    const QString path = QDir::toNativeSeparators(executablePath);
    const qsizetype match = path.toLower().indexOf(kWindowsApps);
    if (match < 0)
        return std::nullopt;
    const QString rest = path.mid(match + kWindowsApps.size());
    const qsizetype end = rest.indexOf(QLatin1Char('\\'));
    if (end < 0)
        return std::nullopt;
    const QStringList pieces = rest.left(end).split(QLatin1Char('_'));
    if (pieces.size() < 5)
        return std::nullopt;
    return pieces.first() + QLatin1Char('_') + pieces.last();
}

QString InstallSentinel::_resolveMarkerDir() const {
    const QString executable = m_environment.executablePath();
    if (m_isMsix && m_isMsix()) {
        const std::optional<QString> family = _packageFamilyNameFromExePath(executable);
        const std::optional<QString> localAppData =
            m_environment.environmentValue(QStringLiteral("LOCALAPPDATA"));
        if (family && localAppData)
            return joinPath(
                {*localAppData, QStringLiteral("Packages"), *family, QStringLiteral("LocalState")});
    }
    return parentFolder(executable);
}

QString InstallSentinel::_markerFile() const {
    const QString folder = _resolveMarkerDir();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder); // a failure shows when the marker is tested
    return joinPath({folder, kMarkerName});
}

std::optional<QString> InstallSentinel::_fallbackMarkerFile() const {
    const QString folder = QFileInfo(m_environment.executablePath()).absolutePath();
    const QString identity = folderIdentity(folder);
    if (identity.isEmpty())
        return std::nullopt;
    QString support;
    try {
        support = m_supportFolder();
    } catch (const std::exception&) {
        return std::nullopt; // no support folder: only the marker beside the executable counts
    }
    const QByteArray key =
        QCryptographicHash::hash((folder + QLatin1Char('\n') + identity).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QDir(support).filePath(kFallbackFolderName + QLatin1Char('/') + QString::fromLatin1(key) +
                                  kMarkerName);
}

QCoro::Task<bool> InstallSentinel::exists() const {
    if (QFileInfo::exists(_markerFile()))
        co_return true;
    const std::optional<QString> fallback = _fallbackMarkerFile();
    co_return fallback&& QFileInfo::exists(*fallback);
}

QCoro::Task<> InstallSentinel::mark() const {
    const QString marker = _markerFile();
    if (QFileInfo::exists(marker))
        co_return;
    const std::optional<QString> fallback = _fallbackMarkerFile();
    if (fallback && QFileInfo::exists(*fallback))
        co_return;
    if (writeMarker(marker))
        co_return;
    // The program's folder cannot be written: without a marker elsewhere the next
    // start would take the stored pairing for an earlier installation's.
    if (fallback && QDir().mkpath(QFileInfo(*fallback).absolutePath()))
        writeMarker(*fallback);
}

} // namespace kn
