/*
 * Converts the win32 package family name to a QString, passing an absent name through as absent.
 */
#include "platform/windows/windows_package_identity.h"

#include "platform/win32/package_identity.h"

namespace kn {

std::optional<QString> currentPackageFamilyName() {
    const std::optional<std::wstring> name = win32::currentPackageFamilyName();
    if (!name)
        return std::nullopt;
    return QString::fromStdWString(*name);
}

} // namespace kn
