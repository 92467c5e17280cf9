#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/win32/windows_api.h"
#endif

namespace kn::test {

// Wine, where the Windows watch sees less than on Windows; the tests say where.
inline bool runningUnderWine() {
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace kn::test
