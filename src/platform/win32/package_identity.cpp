#include "platform/win32/package_identity.h"

#include "platform/win32/windows_api.h"

namespace kn::win32 {

namespace {

// appmodel.h is missing from some toolchains, and the call from systems
// before Windows 8: looked up at run time.
using GetCurrentPackageFamilyNameFn = LONG(WINAPI*)(UINT32* length, PWSTR name);

GetCurrentPackageFamilyNameFn packageFamilyNameFunction() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return nullptr;
    return reinterpret_cast<GetCurrentPackageFamilyNameFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetCurrentPackageFamilyName")));
}

} // namespace

std::optional<std::wstring> currentPackageFamilyName() {
    const GetCurrentPackageFamilyNameFn function = packageFamilyNameFunction();
    if (!function)
        return std::nullopt;
    UINT32 length = 0;
    // APPMODEL_ERROR_NO_PACKAGE (15700) without identity; ERROR_INSUFFICIENT_BUFFER with it.
    if (function(&length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length == 0)
        return std::nullopt;
    std::wstring name(length, L'\0');
    if (function(&length, name.data()) != ERROR_SUCCESS)
        return std::nullopt;
    name.resize(length > 0 ? length - 1 : 0); // the length counts the terminator
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace kn::win32
