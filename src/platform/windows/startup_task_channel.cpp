/*
 * Serves "getState" and "setEnabled" for an MSIX install through the package's startup task. The
 * method is first turned into a StartupTaskChange, where none means only read. The WinRT work then
 * runs on a worker thread, bounded by four times the core's per-wait timeout. Its status maps to
 * an answer string, or to nothing for a policy-set state. A timeout or a failed step is logged and
 * thrown as StartupChannelError.
 */
#include "platform/windows/startup_task_channel.h"

#include "platform/win32/startup_task.h"
#include "util/logging.h"
#include "util/worker_thread.h"

namespace kn {

StartupTaskChannel::StartupTaskChannel(QString taskId) : m_taskId(std::move(taskId)) {}

QCoro::Task<std::optional<QString>> StartupTaskChannel::invokeMethod(QString method, QVariantMap arguments) {
    // Left as none for getState, so the worker only reads the state.
    win32::StartupTaskChange change = win32::StartupTaskChange::none;
    if (method == QLatin1String("setEnabled")) {
        const QVariant enabled = arguments.value(QStringLiteral("enabled"));
        if (enabled.typeId() != QMetaType::Bool)
            co_return std::nullopt;
        // A non-bool "enabled", such as an int, answers nothing and touches no task.
        change = enabled.toBool() ? win32::StartupTaskChange::enable : win32::StartupTaskChange::disable;
    } else if (method != QLatin1String("getState")) {
        co_return std::nullopt;
    }

    // The core bounds each of its two waits; this bound only guards against a
    // call that never returns at all.
    auto work = [taskId = m_taskId.toStdWString(), change] { return win32::runStartupTask(taskId, change); };
    // Made apart from the co_await: GCC 12 mishandles temporaries with
    // non-trivial members inside a co_await expression.
    QCoro::Task<std::optional<win32::StartupTaskResult>> task =
        runOnWorkerThread(std::move(work), 4 * win32::kStartupTaskTimeout);
    const std::optional<win32::StartupTaskResult> result = co_await std::move(task);
    // An absent result is taken as no answer within the bound; the call then throws rather than
    // reporting a state.
    if (!result) {
        logLine(lcAgent, QStringLiteral("autostart: the startup task did not answer"));
        throw StartupChannelError("the startup task did not answer");
    }

    switch (result->status) {
    case win32::StartupTaskStatus::enabled:
        co_return QStringLiteral("enabled");
    case win32::StartupTaskStatus::disabled:
        co_return QStringLiteral("disabled");
    case win32::StartupTaskStatus::disabledByUser:
        co_return QStringLiteral("locked_disabled");
    case win32::StartupTaskStatus::setByPolicy:
        // This is logged but not thrown: the caller receives nothing and the switch is not
        // offered.
        logLine(lcAgent, QStringLiteral("autostart: the startup task is set by policy"));
        co_return std::nullopt;
    case win32::StartupTaskStatus::failed:
        break;
    }
    // The error is cast to quint32 so a negative HRESULT prints as unsigned hex, padded to 8
    // digits: error 5 gives "0x00000005".
    const QString message = QStringLiteral("%1 failed: 0x%2")
                                .arg(QString::fromLatin1(result->step))
                                .arg(quint32(result->error), 8, 16, QLatin1Char('0'));
    logLine(lcAgent, QStringLiteral("autostart: ") + message);
    throw StartupChannelError(message.toStdString());
}

} // namespace kn
