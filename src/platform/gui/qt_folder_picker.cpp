#include "platform/gui/qt_folder_picker.h"

#include <QDir>
#include <QFileDialog>
#include <coroutine>

namespace kn {

namespace {

// Waits for a dialog's answer: its result code, or nothing when the dialog is
// destroyed unanswered (its parent window going away). Resumes inside the
// signal, so it cannot be lost the way a queued resumption is when the dialog is
// deleted first.
class DialogAnswer {
public:
    explicit DialogAnswer(QDialog* dialog) : m_dialog(dialog) {}

    bool await_ready() const noexcept { return !m_dialog; }
    void await_suspend(std::coroutine_handle<> waiting) {
        m_finished = QObject::connect(m_dialog, &QDialog::finished, [this, waiting](int result) {
            m_result = result;
            end(waiting);
        });
        m_destroyed = QObject::connect(m_dialog, &QObject::destroyed, [this, waiting] { end(waiting); });
    }
    std::optional<int> await_resume() const noexcept { return m_result; }

private:
    void end(std::coroutine_handle<> waiting) {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
        waiting.resume();
    }

    QPointer<QDialog> m_dialog;
    std::optional<int> m_result;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
};

} // namespace

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title) {
    // Deleted here once answered, not by WA_DeleteOnClose: closing would delete it
    // before a queued "finished" reached the waiting coroutine.
    QPointer<QFileDialog> dialog = new QFileDialog(m_parent, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    const std::optional<int> result = co_await DialogAnswer(dialog.data());
    // No answer: the dialog is being destroyed (its window went away) and this runs
    // inside its destruction, so nothing of it may be touched.
    if (!result || !dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(chosen.first());
}

} // namespace kn
