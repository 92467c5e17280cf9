#include "platform/gui/dialog_answer.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace kn {

namespace {

class DialogAnswerAwaiter {
public:
    explicit DialogAnswerAwaiter(QDialog* dialog) : m_dialog(dialog) {}

    bool await_ready() const noexcept { return !m_dialog; }
    void await_suspend(std::coroutine_handle<> waiter) {
        const std::shared_ptr<State> state = m_state;
        state->waiter = waiter;
        // The application, not the dialog, carries the resumption: it must not be
        // lost when the dialog is deleted before the queued call runs.
        QObject* const app = QCoreApplication::instance();
        const auto answer = [state, app](std::optional<int> result) {
            if (std::exchange(state->answered, true))
                return;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->destroyed);
            state->result = result;
            QTimer::singleShot(0, app, [state] { state->waiter.resume(); });
        };
        state->finished = QObject::connect(m_dialog, &QDialog::finished, app, answer);
        state->destroyed =
            QObject::connect(m_dialog, &QObject::destroyed, app, [answer] { answer(std::nullopt); });
        m_dialog->open();
    }
    std::optional<int> await_resume() const noexcept { return m_state->result; }

private:
    struct State {
        std::coroutine_handle<> waiter;
        std::optional<int> result;
        bool answered = false;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
    };
    QPointer<QDialog> m_dialog;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

QCoro::Task<std::optional<int>> answerOf(QDialog* dialog) {
    // Named, not a temporary: GCC 12 destroys a temporary co_await operand twice.
    DialogAnswerAwaiter awaiter(dialog);
    co_return co_await awaiter;
}

} // namespace kn
