#include "platform/gui/qt_folder_picker.h"

#include "platform/gui/dialog_answer.h"

#include <QDir>
#include <QFileDialog>

namespace kn {

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title) {
    // Deleted here once answered, not by WA_DeleteOnClose: the chosen folder is read
    // from it after the answer.
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const std::optional<int> result = co_await answerOf(dialog.data());
    // No answer: the dialog went away with its window.
    if (!result || !dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(chosen.first());
}

} // namespace kn
