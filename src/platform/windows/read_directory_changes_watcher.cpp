#include "platform/windows/read_directory_changes_watcher.h"

#include "util/log_redaction.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <cstddef>
#include <memory>
#include <windows.h>

namespace kn {

namespace {

// 64 KiB: the largest buffer that also works for folders on a network share.
constexpr DWORD kBufferBytes = 64 * 1024;
constexpr DWORD kFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

QString systemError(DWORD error) {
    return qt_error_string(int(error));
}

// The change record may carry the short 8.3 name ("2024_0~1.XML"), which hides
// the "R1.xml" ending; the long name is asked for while the file still exists.
QString longPath(const QString& path) {
    if (!path.contains(QLatin1Char('~')))
        return path;
    const std::wstring shortPath = path.toStdWString();
    const DWORD needed = GetLongPathNameW(shortPath.c_str(), nullptr, 0);
    if (needed == 0)
        return path;
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetLongPathNameW(shortPath.c_str(), buffer.data(), needed);
    if (written == 0 || written >= needed)
        return path;
    buffer.resize(written);
    return QString::fromStdWString(buffer);
}

} // namespace

ReadDirectoryChangesWatcher::ReadDirectoryChangesWatcher(QObject* parent) : FileSystemWatcher(parent) {}

ReadDirectoryChangesWatcher::~ReadDirectoryChangesWatcher() {
    stop();
}

bool ReadDirectoryChangesWatcher::start(const QString& folder) {
    stop();
    m_error.clear();
    m_folder = QDir::toNativeSeparators(folder);
    // "C:\" keeps its separator; any other trailing one goes.
    while (m_folder.size() > 3 && m_folder.endsWith(QLatin1Char('\\')))
        m_folder.chop(1);

    // Every sharing mode, so that the game can still write, rename and delete.
    const HANDLE directory =
        CreateFileW(reinterpret_cast<LPCWSTR>(m_folder.utf16()), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        m_error = systemError(GetLastError());
        return false;
    }
    const HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) {
        m_error = systemError(GetLastError());
        CloseHandle(directory);
        return false;
    }
    m_directory = directory;
    m_stopEvent = stopEvent;
    const quint64 generation = ++m_generation;
    m_thread =
        std::thread([this, directory, stopEvent, generation] { run(directory, stopEvent, generation); });
    return true;
}

void ReadDirectoryChangesWatcher::stop() {
    ++m_generation;
    if (m_thread.joinable()) {
        SetEvent(static_cast<HANDLE>(m_stopEvent));
        m_thread.join();
    }
    if (m_directory) {
        CloseHandle(static_cast<HANDLE>(m_directory));
        m_directory = nullptr;
    }
    if (m_stopEvent) {
        CloseHandle(static_cast<HANDLE>(m_stopEvent));
        m_stopEvent = nullptr;
    }
}

void ReadDirectoryChangesWatcher::post(quint64 generation, FileChangeKind kind, const QString& path) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, kind, path] {
            if (generation == m_generation)
                emit changed(kind, path);
        },
        Qt::QueuedConnection);
}

void ReadDirectoryChangesWatcher::postLoss(quint64 generation, WatchLoss reason, const QString& detail) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, reason, detail] {
            if (generation == m_generation)
                emit eventsLost(reason, detail);
        },
        Qt::QueuedConnection);
}

// Worker thread: touches only its arguments, m_folder (fixed while it runs) and post().
void ReadDirectoryChangesWatcher::run(void* directoryHandle, void* stopEventHandle, quint64 generation) {
    const HANDLE directory = static_cast<HANDLE>(directoryHandle);
    const HANDLE stopEvent = static_cast<HANDLE>(stopEventHandle);
    // DWORD elements keep the records DWORD-aligned, as the call requires.
    const auto buffer = std::make_unique<DWORD[]>(kBufferBytes / sizeof(DWORD));
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) {
        postLoss(generation, WatchLoss::watchFailed, systemError(GetLastError()));
        return;
    }

    for (;;) {
        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(directory, buffer.get(), kBufferBytes, TRUE, kFilter, nullptr, &overlapped,
                                   nullptr)) {
            const DWORD error = GetLastError();
            postLoss(generation,
                     error == ERROR_ACCESS_DENIED ? WatchLoss::folderRemoved : WatchLoss::watchFailed,
                     systemError(error));
            break;
        }
        const HANDLE handles[2] = {overlapped.hEvent, stopEvent};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0) {
            // Stopping (or the wait failed): the read must be over before its buffer goes.
            CancelIoEx(directory, &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
            break;
        }
        DWORD bytes = 0;
        if (!GetOverlappedResult(directory, &overlapped, &bytes, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NOTIFY_ENUM_DIR) {
                postLoss(generation, WatchLoss::overflow, QStringLiteral("the change buffer overflowed"));
                continue;
            }
            // A watched folder that is deleted ends the read with "access denied".
            const bool removed = error == ERROR_ACCESS_DENIED || error == ERROR_NETNAME_DELETED;
            postLoss(generation, removed ? WatchLoss::folderRemoved : WatchLoss::watchFailed,
                     removed ? QStringLiteral("%1 was removed").arg(redactPath(m_folder))
                             : systemError(error));
            break;
        }
        if (bytes == 0) {
            // The system's buffer overflowed and its records were dropped.
            postLoss(generation, WatchLoss::overflow, QStringLiteral("the change buffer overflowed"));
            continue;
        }

        const auto* base = reinterpret_cast<const char*>(buffer.get());
        DWORD offset = 0;
        for (;;) {
            if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) > bytes)
                break;
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            const DWORD nameEnd =
                offset + DWORD(offsetof(FILE_NOTIFY_INFORMATION, FileName)) + record->FileNameLength;
            if (nameEnd > bytes)
                break;
            const QString name =
                QString::fromWCharArray(record->FileName, int(record->FileNameLength / sizeof(WCHAR)));
            const QString path = longPath(m_folder + QLatin1Char('\\') + name);
            switch (record->Action) {
            case FILE_ACTION_ADDED:
            case FILE_ACTION_RENAMED_NEW_NAME:
                post(generation, FileChangeKind::added, path);
                break;
            case FILE_ACTION_MODIFIED:
                post(generation, FileChangeKind::modified, path);
                break;
            case FILE_ACTION_REMOVED:
            case FILE_ACTION_RENAMED_OLD_NAME:
                post(generation, FileChangeKind::removed, path);
                break;
            default:
                break;
            }
            if (record->NextEntryOffset == 0)
                break;
            offset += record->NextEntryOffset;
        }
    }
    CloseHandle(overlapped.hEvent);
}

} // namespace kn
