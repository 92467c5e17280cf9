/*
 * Decides once per process whether the executable lives under a WindowsApps folder, the mark of an
 * MSIX install, and keeps that answer in a function-local static.
 */
#include "update/package_context.h"

#include "platform/app_environment.h"

namespace kn {

QString PackageContext::channelName() const {
    return m_isMsix ? QStringLiteral("MSIX") : QStringLiteral("side-loaded");
}

bool PackageContext::_detectMsix(const QString& executablePath) {
    return executablePath.toLower().contains(QStringLiteral("\\windowsapps\\"));
}

const PackageContext& PackageContext::detect(const std::function<QString()>& executablePath) {
    static const PackageContext instance(
        _detectMsix(executablePath ? executablePath() : ProcessEnvironment().executablePath()));
    return instance;
}

} // namespace kn
