#pragma once

#include <QString>
#include <optional>

namespace kn {

// The package family name of the running process when it has a package
// identity (an MSIX install), else absent. See win32::currentPackageFamilyName.
std::optional<QString> currentPackageFamilyName();

} // namespace kn
