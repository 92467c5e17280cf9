#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kn {

// The system's folder picker dialog.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder; absent when the user cancels. An empty title leaves the system's default.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title = {}) = 0;
};

} // namespace kn
