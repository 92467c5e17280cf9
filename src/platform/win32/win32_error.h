#pragma once

#include <string>

namespace kn::win32 {

// The system's text for a Win32 error code, without the trailing line break;
// "error N" when the system has none.
std::wstring systemErrorText(unsigned long error);

} // namespace kn::win32
