#pragma once

#include <QString>
#include <functional>

namespace kn {

// Tells a Microsoft Store (MSIX) install from a side-loaded one, once per process.
class PackageContext {
public:
    bool isMsix() const { return m_isMsix; }
    // "MSIX" or "side-loaded", as the start-up log line writes it.
    QString channelName() const;

    // Computed on the first call from the running executable's path, then cached.
    // `executablePath` is only consulted on that first call.
    static const PackageContext& detect(const std::function<QString()>& executablePath = {});

    static bool _detectMsix(const QString& executablePath);

private:
    explicit PackageContext(bool isMsix) : m_isMsix(isMsix) {}
    bool m_isMsix = false;
};

} // namespace kn
