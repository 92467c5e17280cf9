/*
 * Turns a Win32 error code into the system's message text, falling back to "error N" when the
 * system has none.
 */
#include "platform/win32/win32_error.h"

#include "platform/win32/windows_api.h"

namespace kn::win32 {

std::wstring systemErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring result;
    if (length != 0 && text)
        result.assign(text, length);
    // The system allocates the buffer, so it is freed with LocalFree, even when the length is 0.
    if (text)
        LocalFree(text);
    // Trailing line breaks and spaces are stripped, so "Text.\r\n" becomes "Text.".
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    if (result.empty())
        result = L"error " + std::to_wstring(error);
    return result;
}

} // namespace kn::win32
