#include "platform/win32/durable_rename.h"

#include "platform/win32/windows_api.h"

namespace kn::win32 {

unsigned long replaceFileDurably(const std::wstring& from, const std::wstring& to) {
    // FlushFileBuffers needs a handle with write access. Sharing everything:
    // the caller may still hold its own handle to the file.
    const HANDLE file =
        CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    const BOOL flushed = FlushFileBuffers(file);
    const DWORD flushError = flushed ? 0 : GetLastError();
    CloseHandle(file);
    if (!flushed)
        return flushError;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    return 0;
}

} // namespace kn::win32
