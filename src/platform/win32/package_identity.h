#pragma once

#include <optional>
#include <string>

namespace kn::win32 {

// The package family name ("Name_PublisherId") of the running process when it
// runs with a package identity (an MSIX install); absent for a side-loaded
// install, and on systems without package support. Unlike a look at the
// executable's path, this cannot be fooled by a folder that happens to be
// called WindowsApps.
std::optional<std::wstring> currentPackageFamilyName();

} // namespace kn::win32
