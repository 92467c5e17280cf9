#pragma once

#include <functional>
#include <string>
#include <thread>

namespace kn::win32 {

enum class DirectoryChange { added, modified, removed };

// Why changes may have gone unreported.
enum class DirectoryLoss {
    overflow, // the system dropped records; the watch goes on
    // The folder was deleted, renamed or moved away, or its path leads to
    // another folder now; the watch has ended.
    folderRemoved,
    watchFailed, // the watch broke for another reason; it has ended
};

// Watches a folder and every folder below it with ReadDirectoryChangesW on a
// worker thread. The open handle follows the folder when it or a folder above
// it is renamed or moved, and the folder itself never says so: the folders
// above are watched for changes of folder names, and after each the watch asks
// whether the path still leads to the watched folder (the same volume and file
// ID); when it does not, the watch ends as folderRemoved.
// The callbacks run on the worker thread and must not call start() or stop().
class DirectoryWatch {
public:
    // 64 KiB: the largest buffer that also works for folders on a network share.
    static constexpr unsigned long kDefaultBufferBytes = 64 * 1024;

    struct Callbacks {
        // `path` is the folder as given to start() (normalised by normalizeFolder),
        // "\" and the entry's path below it.
        std::function<void(DirectoryChange change, const std::wstring& path)> changed;
        // `error` is the system's error code, 0 when there is none. After
        // folderRemoved and watchFailed the watch's handles are already closed,
        // so the folder can be deleted or re-created at once.
        std::function<void(DirectoryLoss loss, unsigned long error)> lost;
    };

    explicit DirectoryWatch(Callbacks callbacks, unsigned long bufferBytes = kDefaultBufferBytes);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Stops any earlier watch, opens the folder and makes the first read. Returns
    // 0 once the system watches the folder, otherwise the error (ERROR_DIRECTORY
    // for a path that is not a folder); no callback follows a failed start.
    unsigned long start(const std::wstring& folder);
    // Ends the watch and waits for the worker: no callback runs after it returns.
    void stop();

    const std::wstring& folder() const { return m_folder; }

private:
    Callbacks m_callbacks;
    unsigned long m_bufferBytes;
    std::wstring m_folder;
    void* m_stopEvent = nullptr; // HANDLE, owned
    std::thread m_thread;
};

// "/" turned into "\" and any trailing separator removed, except after a drive ("C:\").
std::wstring normalizeFolder(const std::wstring& folder);

// The full path of a change record's entry. A record may name the entry by its
// 8.3 short name ("2024_0~1.XML", hiding the "R1.xml" ending): only the entry's
// own pieces are expanded, so the folder keeps the form it was given in even when
// it has short names itself ("C:\Users\RUNNER~1\...").
std::wstring entryPath(const std::wstring& folder, const std::wstring& relativeName);

} // namespace kn::win32
