#include "platform/gui/qt_folder_picker.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>

namespace kn {

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title) {
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(chosen.first());
}

} // namespace kn
