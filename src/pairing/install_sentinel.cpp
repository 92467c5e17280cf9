#include "pairing/install_sentinel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace

InstallSentinel::InstallSentinel(const AppEnvironment& environment, std::function<bool()> isMsix)
    : m_environment(environment), m_isMsix(std::move(isMsix)) {}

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

QCoro::Task<bool> InstallSentinel::exists() const {
    co_return QFileInfo::exists(_markerFile());
}

QCoro::Task<> InstallSentinel::mark() const {
    const QString marker = _markerFile();
    if (QFileInfo::exists(marker))
        co_return;
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write("paired");
}

} // namespace kn
