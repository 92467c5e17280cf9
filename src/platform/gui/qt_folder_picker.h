#pragma once

#include "platform/folder_picker.h"

#include <QPointer>
#include <QWidget>

namespace kn {

// FolderPicker on a window-modal QFileDialog, opened with open() and awaited,
// so the event loop keeps running while it is open.
class QtFolderPicker final : public FolderPicker {
public:
    explicit QtFolderPicker(QWidget* parent = nullptr) : m_parent(parent) {}
    QCoro::Task<std::optional<QString>> pickFolder(QString title = {}) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace kn
