#pragma once

#include "platform/win32/windows_api.h"

#include <optional>
#include <string>
#include <vector>

namespace kn::win32 {

// A registry read: the value, or the error (ERROR_FILE_NOT_FOUND when the key
// or the value does not exist).
template <typename T> struct RegistryRead {
    std::optional<T> value;
    unsigned long error = 0;
    bool missing() const { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
};

// A string value (REG_SZ, or REG_EXPAND_SZ with its variables expanded) read
// with RegGetValueW: UTF-16 throughout, no child process and no code page.
// Any other type gives ERROR_UNSUPPORTED_TYPE.
RegistryRead<std::wstring> readStringValue(HKEY root, const std::wstring& subKey, const std::wstring& name);

// A REG_BINARY value.
RegistryRead<std::vector<unsigned char>> readBinaryValue(HKEY root, const std::wstring& subKey,
                                                         const std::wstring& name);

// Writes a REG_SZ value, creating the key when missing; 0 or the error.
unsigned long writeStringValue(HKEY root, const std::wstring& subKey, const std::wstring& name,
                               const std::wstring& value);

// Deletes a value; a value or key that is already gone counts as done. 0 or the error.
unsigned long deleteValue(HKEY root, const std::wstring& subKey, const std::wstring& name);

// Where the Steam client records its install folder, below HKEY_CURRENT_USER.
inline constexpr wchar_t kSteamKey[] = L"Software\\Valve\\Steam";
inline constexpr wchar_t kSteamPathValue[] = L"SteamPath";

// The SteamPath value exactly as stored (Steam writes it with "/").
// `root` is HKEY_CURRENT_USER but for tests.
RegistryRead<std::wstring> readSteamPath(HKEY root = HKEY_CURRENT_USER);

} // namespace kn::win32
