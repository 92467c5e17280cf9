/*
 * Gives the text of each watcher enum value through enumText, keyed by the enum's name and the
 * member's name (the header gives the form "FileChangeKind.added").
 */
#include "platform/file_system_watcher.h"

#include "util/enum_text.h"

namespace kn {

QString toString(FileChangeKind kind) {
    switch (kind) {
    case FileChangeKind::added:
        return enumText("FileChangeKind", "added");
    case FileChangeKind::modified:
        return enumText("FileChangeKind", "modified");
    case FileChangeKind::removed:
        return enumText("FileChangeKind", "removed");
    }
    // A value outside the listed members falls past the switch and gives an empty string.
    return {};
}

QString toString(WatchLoss loss) {
    switch (loss) {
    case WatchLoss::overflow:
        return enumText("WatchLoss", "overflow");
    case WatchLoss::folderRemoved:
        return enumText("WatchLoss", "folderRemoved");
    case WatchLoss::watchFailed:
        return enumText("WatchLoss", "watchFailed");
    case WatchLoss::subfolderUnwatched:
        return enumText("WatchLoss", "subfolderUnwatched");
    }
    // Likewise an empty string for any unlisted WatchLoss value.
    return {};
}

} // namespace kn
