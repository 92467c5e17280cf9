/*
 * Reads and writes values under a registry key given by a root handle and a subkey path, reporting
 * each outcome as a Win32 error code where 0 means success. Both readers go through readBytes,
 * which asks RegGetValueW for the size and then reads into a buffer of that size, retrying when
 * the value grows in between. readStringValue turns the bytes into a wstring cut at the first
 * null, and readBinaryValue returns them unchanged. writeStringValue creates the key when needed,
 * and deleteValue counts an absent key or value as success.
 */
#include "platform/win32/registry_values.h"

namespace kn::win32 {

namespace {

// RegGetValueW with a buffer that grows while the value grows between the calls.
template <typename T>
RegistryRead<std::vector<unsigned char>> readBytes(HKEY root, const std::wstring& subKey,
                                                   const std::wstring& name, DWORD flags, DWORD& type) {
    DWORD size = 0;
    // With a null buffer this call only reports the size the value needs.
    LSTATUS status = RegGetValueW(root, subKey.c_str(), name.c_str(), flags, &type, nullptr, &size);
    // At most four sized reads: a value that keeps growing ends the loop, and the last status,
    // ERROR_MORE_DATA, is returned below.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return {std::nullopt, DWORD(status)};
        // T only sets this padding: a 10-byte REG_SZ stored without a terminator gets a 12-byte
        // buffer for wchar_t, so the null that RegGetValueW appends still fits.
        std::vector<unsigned char> bytes(size + sizeof(T)); // room for a terminator RegGetValueW may add
        DWORD got = DWORD(bytes.size());
        status = RegGetValueW(root, subKey.c_str(), name.c_str(), flags, &type, bytes.data(), &got);
        if (status == ERROR_SUCCESS) {
            // got is the number of bytes actually written, which can be smaller than the buffer.
            bytes.resize(got);
            return {std::move(bytes), 0};
        }
        // After ERROR_MORE_DATA, got holds the size now needed, and the next buffer is sized from
        // it. Any other failure is returned by the check at the top of the loop.
        size = got;
    }
    return {std::nullopt, DWORD(status)};
}

} // namespace

RegistryRead<std::wstring> readStringValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    DWORD type = 0;
    // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded (the flag for that type is
    // only valid with RRF_NOEXPAND); a value of another type fails with
    // ERROR_UNSUPPORTED_TYPE. RegGetValueW also ends the string with a terminator.
    const RegistryRead<std::vector<unsigned char>> bytes =
        readBytes<wchar_t>(root, subKey, name, RRF_RT_REG_SZ, type);
    if (!bytes.value)
        return {std::nullopt, bytes.error};
    // An odd byte count is rounded down: 7 bytes give 3 characters.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.value->data()),
                      bytes.value->size() / sizeof(wchar_t));
    // Cutting at the first null drops the appended terminator and anything after an embedded null.
    if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos)
        text.resize(end);
    return {std::move(text), 0};
}

RegistryRead<std::vector<unsigned char>> readBinaryValue(HKEY root, const std::wstring& subKey,
                                                         const std::wstring& name) {
    DWORD type = 0;
    return readBytes<unsigned char>(root, subKey, name, RRF_RT_REG_BINARY, type);
}

unsigned long writeStringValue(HKEY root, const std::wstring& subKey, const std::wstring& name,
                               const std::wstring& value) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return DWORD(status);
    // The size includes the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return DWORD(status);
}

unsigned long deleteValue(HKEY root, const std::wstring& subKey, const std::wstring& name) {
    const LSTATUS status = RegDeleteKeyValueW(root, subKey.c_str(), name.c_str());
    // A value or key that is already gone counts as deleted.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return 0;
    return DWORD(status);
}

RegistryRead<std::wstring> readSteamPath(HKEY root) {
    return readStringValue(root, kSteamKey, kSteamPathValue);
}

} // namespace kn::win32
