#include "platform/win32/directory_watch.h"

#include "platform/win32/windows_api.h"

#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kn::win32 {

namespace {

constexpr DWORD kFolderFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// The folders above are watched for folder names only: they see few changes, so
// a small buffer does.
constexpr DWORD kAboveFilter = FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr DWORD kAboveBufferBytes = 4096;
// One wait takes the stop event, the folder's own read and one read per folder above.
constexpr std::size_t kMaxFoldersAbove = MAXIMUM_WAIT_OBJECTS - 2;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset() {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// Every sharing mode, so that the game can still write, rename and delete, and
// the user can still move the folder.
Handle openFolder(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
}

// A folder's identity: its volume's serial number and its file ID. The 128-bit
// form where the volume gives it (on ReFS the 64-bit index need not be unique),
// and the older 64-bit form beside it, so that two identities can be compared
// whenever both gave the same form.
struct FolderIdentity {
    std::optional<FILE_ID_INFO> wide;
    std::optional<BY_HANDLE_FILE_INFORMATION> narrow;
};

FolderIdentity identityOf(HANDLE handle) {
    FolderIdentity identity;
    FILE_ID_INFO wide{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide))
        identity.wide = wide;
    BY_HANDLE_FILE_INFORMATION narrow{};
    if (GetFileInformationByHandle(handle, &narrow))
        identity.narrow = narrow;
    return identity;
}

// Absent when the two cannot be compared.
std::optional<bool> sameFolder(const FolderIdentity& a, const FolderIdentity& b) {
    if (a.wide && b.wide)
        return a.wide->VolumeSerialNumber == b.wide->VolumeSerialNumber &&
               std::memcmp(a.wide->FileId.Identifier, b.wide->FileId.Identifier,
                           sizeof a.wide->FileId.Identifier) == 0;
    if (a.narrow && b.narrow)
        return a.narrow->dwVolumeSerialNumber == b.narrow->dwVolumeSerialNumber &&
               a.narrow->nFileIndexHigh == b.narrow->nFileIndexHigh &&
               a.narrow->nFileIndexLow == b.narrow->nFileIndexLow;
    return std::nullopt;
}

std::vector<std::wstring> splitPieces(const std::wstring& path) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        if (end > start)
            pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<std::wstring> longPathName(const std::wstring& path) {
    DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    for (int attempt = 0; attempt < 3 && size != 0; ++attempt) {
        std::wstring buffer(size, L'\0');
        const DWORD written = GetLongPathNameW(path.c_str(), buffer.data(), size);
        if (written == 0)
            return std::nullopt;
        if (written < size) {
            buffer.resize(written);
            return buffer;
        }
        size = written; // the name grew in between
    }
    return std::nullopt;
}

// One outstanding ReadDirectoryChangesW on a folder handle. Not movable: the
// system writes into the OVERLAPPED and the buffer while a read is pending.
class ChangeReader {
public:
    ChangeReader(Handle folder, DWORD bufferBytes, bool subtree, DWORD filter)
        : m_folder(std::move(folder)), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          // DWORD elements keep the records DWORD-aligned, as the call requires.
          m_buffer(std::make_unique<DWORD[]>((bufferBytes + sizeof(DWORD) - 1) / sizeof(DWORD))),
          m_bufferBytes(bufferBytes), m_subtree(subtree), m_filter(filter) {}
    ChangeReader(const ChangeReader&) = delete;
    ChangeReader& operator=(const ChangeReader&) = delete;
    ~ChangeReader() { close(); }

    HANDLE event() const { return m_event.get(); }
    HANDLE folder() const { return m_folder.get(); }
    const char* data() const { return reinterpret_cast<const char*>(m_buffer.get()); }

    // 0 once the read is under way, else the error.
    DWORD issue() {
        if (!m_event)
            return ERROR_NOT_ENOUGH_MEMORY;
        m_overlapped = OVERLAPPED{};
        m_overlapped.hEvent = m_event.get();
        ResetEvent(m_event.get());
        if (!ReadDirectoryChangesW(m_folder.get(), m_buffer.get(), m_bufferBytes, m_subtree ? TRUE : FALSE,
                                   m_filter, nullptr, &m_overlapped, nullptr))
            return GetLastError();
        m_pending = true;
        return 0;
    }

    // After the event is signalled: 0 and the bytes written, or the read's error.
    DWORD complete(DWORD& bytes) {
        m_pending = false;
        bytes = 0;
        if (!GetOverlappedResult(m_folder.get(), &m_overlapped, &bytes, FALSE))
            return GetLastError();
        return 0;
    }

    // Cancels a pending read and waits for it: its buffer must outlive it.
    void close() {
        if (m_pending) {
            CancelIoEx(m_folder.get(), &m_overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(m_folder.get(), &m_overlapped, &ignored, TRUE);
            m_pending = false;
        }
        m_folder.reset();
    }

private:
    Handle m_folder;
    Handle m_event;
    std::unique_ptr<DWORD[]> m_buffer;
    DWORD m_bufferBytes;
    bool m_subtree;
    DWORD m_filter;
    OVERLAPPED m_overlapped{};
    bool m_pending = false;
};

// Calls `visit(action, name, nameLength)` for each record of a completed read,
// never reading past `bytes`.
template <typename Visit> void forEachRecord(const char* base, DWORD bytes, Visit&& visit) {
    DWORD offset = 0;
    for (;;) {
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) > bytes)
            return;
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + record->FileNameLength > bytes)
            return;
        visit(record->Action, record->FileName, std::size_t(record->FileNameLength / sizeof(WCHAR)));
        if (record->NextEntryOffset == 0)
            return;
        offset += record->NextEntryOffset;
    }
}

bool meansRemoved(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_NETNAME_DELETED || error == ERROR_DELETE_PENDING;
}

// The parent folder and the folder's own name; absent for a drive or share root.
std::optional<std::pair<std::wstring, std::wstring>> splitParent(const std::wstring& folder) {
    const std::size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= folder.size())
        return std::nullopt;
    std::wstring parent = folder.substr(0, slash);
    if (parent.empty() || parent == L"\\" || parent.ends_with(L"\\\\") || parent.ends_with(L"\\?"))
        return std::nullopt;
    if (parent.back() == L':')
        parent += L'\\';
    return std::make_pair(parent, folder.substr(slash + 1));
}

struct Watched {
    std::wstring folder;
    FolderIdentity identity;
};

// Does the folder's path still lead to the folder that is watched? A handle
// follows its folder when the folder or one above it is renamed or moved, and
// the path may lead to another folder by then (the game reinstalled at the old
// place) or to none.
bool stillInPlace(const Watched& watched) {
    const Handle again(CreateFileW(watched.folder.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!again)
        return false;
    return sameFolder(watched.identity, identityOf(again.get())).value_or(true);
}

} // namespace

std::wstring normalizeFolder(const std::wstring& folder) {
    std::wstring result = folder;
    for (wchar_t& c : result)
        if (c == L'/')
            c = L'\\';
    while (result.size() > 1 && result.back() == L'\\' && result[result.size() - 2] != L':' &&
           result[result.size() - 2] != L'\\')
        result.pop_back();
    return result;
}

std::wstring entryPath(const std::wstring& folder, const std::wstring& relativeName) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    const std::size_t prefix = path.size();
    path += relativeName;
    if (relativeName.find(L'~') == std::wstring::npos)
        return path;
    const std::optional<std::wstring> expanded = longPathName(path);
    if (!expanded)
        return path; // gone already: keep the name as reported
    const std::vector<std::wstring> own = splitPieces(relativeName);
    const std::vector<std::wstring> all = splitPieces(*expanded);
    if (own.empty() || all.size() < own.size())
        return path;
    path.resize(prefix);
    for (std::size_t i = all.size() - own.size(); i < all.size(); ++i) {
        path += all[i];
        if (i + 1 < all.size())
            path += L'\\';
    }
    return path;
}

DirectoryWatch::DirectoryWatch(Callbacks callbacks, unsigned long bufferBytes)
    : m_callbacks(std::move(callbacks)), m_bufferBytes(bufferBytes) {}

DirectoryWatch::~DirectoryWatch() {
    stop();
}

unsigned long DirectoryWatch::start(const std::wstring& folder) {
    stop();
    m_folder = normalizeFolder(folder);

    Handle directory = openFolder(m_folder);
    if (!directory)
        return GetLastError();
    Watched watched{m_folder, identityOf(directory.get())};
    if (!watched.identity.narrow)
        return GetLastError();
    if (!(watched.identity.narrow->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_DIRECTORY;
    // The folders above, nearest first, as many as one wait can take. One that
    // cannot be opened (no right to list it) only loses its part of the check;
    // a removal still ends the folder's own read on most volumes.
    std::vector<Handle> above;
    for (auto split = splitParent(m_folder); split && above.size() < kMaxFoldersAbove;
         split = splitParent(split->first)) {
        if (Handle handle = openFolder(split->first))
            above.push_back(std::move(handle));
    }

    Handle stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent)
        return GetLastError();
    const HANDLE stopHandle = stopEvent.get();

    std::promise<DWORD> started;
    std::future<DWORD> firstRead = started.get_future();
    const Callbacks& callbacks = m_callbacks;
    const DWORD bufferBytes = m_bufferBytes;
    m_thread = std::thread([&callbacks, bufferBytes, stopHandle, watched = std::move(watched),
                            directory = std::move(directory), above = std::move(above),
                            started = std::move(started)]() mutable {
        ChangeReader reader(std::move(directory), bufferBytes, true, kFolderFilter);
        // The first read decides start()'s answer: a file written after start()
        // returned true is seen.
        const DWORD firstError = reader.issue();
        if (firstError != 0) {
            reader.close();
            started.set_value(firstError);
            return;
        }
        std::vector<std::unique_ptr<ChangeReader>> aboveReaders;
        for (Handle& handle : above) {
            auto aboveReader =
                std::make_unique<ChangeReader>(std::move(handle), kAboveBufferBytes, false, kAboveFilter);
            if (aboveReader->issue() == 0)
                aboveReaders.push_back(std::move(aboveReader));
        }
        started.set_value(0);

        std::optional<std::pair<DirectoryLoss, DWORD>> ending;
        std::vector<HANDLE> handles;
        while (!ending) {
            handles.assign({stopHandle, reader.event()});
            for (const auto& aboveReader : aboveReaders)
                handles.push_back(aboveReader->event());
            const DWORD woken =
                WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0)
                break;
            if (woken == WAIT_OBJECT_0 + 1) {
                DWORD bytes = 0;
                const DWORD error = reader.complete(bytes);
                if (error == ERROR_NOTIFY_ENUM_DIR || (error == 0 && bytes == 0)) {
                    // The system's buffer overflowed and its records were dropped.
                    callbacks.lost(DirectoryLoss::overflow, 0);
                } else if (error != 0) {
                    ending.emplace(meansRemoved(error) ? DirectoryLoss::folderRemoved
                                                       : DirectoryLoss::watchFailed,
                                   error);
                    break;
                } else {
                    forEachRecord(
                        reader.data(), bytes, [&](DWORD action, const wchar_t* name, std::size_t length) {
                            const std::wstring path = entryPath(watched.folder, std::wstring(name, length));
                            switch (action) {
                            case FILE_ACTION_ADDED:
                            case FILE_ACTION_RENAMED_NEW_NAME:
                                callbacks.changed(DirectoryChange::added, path);
                                break;
                            case FILE_ACTION_MODIFIED:
                                callbacks.changed(DirectoryChange::modified, path);
                                break;
                            case FILE_ACTION_REMOVED:
                            case FILE_ACTION_RENAMED_OLD_NAME:
                                callbacks.changed(DirectoryChange::removed, path);
                                break;
                            default:
                                break;
                            }
                        });
                }
                if (const DWORD again = reader.issue(); again != 0)
                    ending.emplace(meansRemoved(again) ? DirectoryLoss::folderRemoved
                                                       : DirectoryLoss::watchFailed,
                                   again);
                continue;
            }
            if (woken >= WAIT_OBJECT_0 + 2 && woken < WAIT_OBJECT_0 + handles.size()) {
                const auto woke = aboveReaders.begin() + (woken - WAIT_OBJECT_0 - 2);
                DWORD bytes = 0;
                const DWORD error = (*woke)->complete(bytes);
                // A folder name changed above (the folder itself, or one on its
                // path, renamed, removed or created anew), its records were lost,
                // or a folder above went away: the path may lead elsewhere now.
                if (!stillInPlace(watched)) {
                    ending.emplace(DirectoryLoss::folderRemoved, 0);
                    break;
                }
                if ((error != 0 && error != ERROR_NOTIFY_ENUM_DIR) || (*woke)->issue() != 0)
                    aboveReaders.erase(woke); // the folder's own read goes on
                continue;
            }
            // The wait itself failed: nothing can be watched any more.
            ending.emplace(DirectoryLoss::watchFailed, GetLastError());
        }
        // Handles first, then the report: whoever reacts to it may delete or
        // re-create the folder, which an open handle blocks on some volumes.
        aboveReaders.clear();
        reader.close();
        if (ending)
            callbacks.lost(ending->first, ending->second);
    });

    const DWORD result = firstRead.get();
    if (result != 0) {
        m_thread.join();
        return result;
    }
    m_stopEvent = stopEvent.release();
    return 0;
}

void DirectoryWatch::stop() {
    if (m_thread.joinable()) {
        SetEvent(static_cast<HANDLE>(m_stopEvent));
        m_thread.join();
    }
    if (m_stopEvent) {
        CloseHandle(static_cast<HANDLE>(m_stopEvent));
        m_stopEvent = nullptr;
    }
}

} // namespace kn::win32
