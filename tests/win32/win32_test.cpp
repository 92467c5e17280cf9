/*
 * A small test runner and its helpers. Each KN_TEST adds itself to cases() during static
 * initialisation, and main then runs the cases in that order, keeping only the names that contain
 * the first argument. fail throws a Failure that main catches and reports as FAIL, so a test stops
 * at its first failed check. TempFolder and ScratchKey each get a process-unique name from
 * uniqueName and delete everything below them in their destructors.
 */
#include "win32_test.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace kn::win32test {

namespace {

// Counter shared by every TempFolder and ScratchKey in the process. It is atomic because tests may
// create them from worker threads.
std::atomic<int> g_serial{0};

// Adds the process id and the next serial to the prefix. For example, process 1234 gets
// "kn-win32-1234-1" and then "kn-win32-1234-2", so parallel test processes never collide.
std::wstring uniqueName(const wchar_t* prefix) {
    return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++g_serial);
}

} // namespace

// A function-local static, so registrars in other files can push into it during static
// initialisation whatever order the files are initialised in.
std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

void fail(const char* file, int line, const std::string& message) {
    throw Failure{std::string(file) + ":" + std::to_string(line) + ": " + message};
}

void note(const std::string& message) {
    std::printf("  NOTE %s\n", message.c_str());
    std::fflush(stdout);
}

// Makes two passes: the first call only measures the UTF-8 length, and the second fills a string
// of exactly that size. An empty input returns early because a zero length would make the
// measuring call report 0.
std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH + 1];
    // The returned length leaves out the terminator, so the string holds only the path.
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    m_path = std::wstring(base, length);
    // Strips the trailing backslash that GetTempPathW normally returns, so that exactly one
    // separator goes before the unique name.
    if (!m_path.empty() && m_path.back() == L'\\')
        m_path.pop_back();
    m_path += L"\\" + uniqueName(L"kn-win32-");
    makeFolder(m_path);
}

TempFolder::~TempFolder() {
    removeTree(m_path);
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail(__FILE__, __LINE__, "cannot create " + utf8(path));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size())
        fail(__FILE__, __LINE__, "cannot write " + utf8(path));
}

std::optional<std::string> readFile(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // Reads in 4 KiB chunks until ReadFile fails or returns 0 bytes at end of file. A read error
    // therefore yields the bytes read so far, not nullopt.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolder(const std::wstring& path) {
    // An existing folder counts as success, so creating the same folder twice is harmless.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail(__FILE__, __LINE__, "cannot create folder " + utf8(path));
}

// Deletes depth first: files and subfolders go before their folder, because RemoveDirectoryW only
// removes an empty folder. Failures are ignored, so a locked file leaves its folders in place.
void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Skips the self and parent entries, which would otherwise make the recursion loop
            // forever.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

ScratchKey::ScratchKey() : m_path(L"Software\\KerbNote Tests\\" + uniqueName(L"key-")) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &m_key, nullptr) != ERROR_SUCCESS)
        fail(__FILE__, __LINE__, "cannot create the scratch registry key");
}

ScratchKey::~ScratchKey() {
    RegCloseKey(m_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KerbNote Tests"); // fails while another test's key is there
}

} // namespace kn::win32test

int main(int argc, char** argv) {
    using namespace kn::win32test;
    const std::string filter = argc > 1 ? argv[1] : "";
    int passed = 0;
    int failed = 0;
    // A filter such as "startupTask" runs every case whose name contains it.
    for (const Case& testCase : cases()) {
        if (!filter.empty() && std::string(testCase.name).find(filter) == std::string::npos)
            continue;
        std::printf("RUN  %s\n", testCase.name);
        std::fflush(stdout);
        const auto began = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began)
                            .count());
        };
        try {
            testCase.run();
            std::printf("PASS %s (%ld ms)\n", testCase.name, elapsed());
            ++passed;
        } catch (const Failure& failure) {
            std::printf("FAIL %s: %s\n", testCase.name, failure.message.c_str());
            ++failed;
        } catch (const std::exception& error) {
            std::printf("FAIL %s: exception: %s\n", testCase.name, error.what());
            ++failed;
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // Exits with 1 when no case ran at all, as when a filter matches nothing, so an empty run
    // never passes.
    return failed == 0 && passed > 0 ? 0 : 1;
}
