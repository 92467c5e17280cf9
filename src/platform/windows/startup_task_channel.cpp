#include "platform/windows/startup_task_channel.h"

#include "platform/win32/startup_task.h"
#include "util/logging.h"

#include <QCoro/QCoroThread>
#include <QThread>
#include <memory>

namespace kn {

StartupTaskChannel::StartupTaskChannel(QString taskId) : m_taskId(std::move(taskId)) {}

QCoro::Task<std::optional<QString>> StartupTaskChannel::invokeMethod(QString method, QVariantMap arguments) {
    win32::StartupTaskChange change = win32::StartupTaskChange::none;
    if (method == QLatin1String("setEnabled")) {
        const QVariant enabled = arguments.value(QStringLiteral("enabled"));
        if (enabled.typeId() != QMetaType::Bool)
            co_return std::nullopt;
        change = enabled.toBool() ? win32::StartupTaskChange::enable : win32::StartupTaskChange::disable;
    } else if (method != QLatin1String("getState")) {
        co_return std::nullopt;
    }

    auto result = std::make_shared<win32::StartupTaskResult>();
    const std::wstring taskId = m_taskId.toStdWString();
    std::unique_ptr<QThread> worker(
        QThread::create([taskId, change, result] { *result = win32::runStartupTask(taskId, change); }));
    worker->setObjectName(QStringLiteral("startup task"));
    worker->start();
    // The core bounds each of its two waits; this bound only guards against a
    // call that never returns at all.
    const bool finished = co_await qCoro(worker.get()).waitForFinished(4 * win32::kStartupTaskTimeout);
    if (!finished) {
        QThread* orphan = worker.release();
        QObject::connect(orphan, &QThread::finished, orphan, &QObject::deleteLater);
        if (orphan->isFinished())
            orphan->deleteLater();
        logLine(lcAgent, QStringLiteral("autostart: the startup task did not answer"));
        throw StartupChannelError("the startup task did not answer");
    }
    worker->wait();

    switch (result->status) {
    case win32::StartupTaskStatus::enabled:
        co_return QStringLiteral("enabled");
    case win32::StartupTaskStatus::disabled:
        co_return QStringLiteral("disabled");
    case win32::StartupTaskStatus::disabledByUser:
        co_return QStringLiteral("locked_disabled");
    case win32::StartupTaskStatus::setByPolicy:
        logLine(lcAgent, QStringLiteral("autostart: the startup task is set by policy"));
        co_return std::nullopt;
    case win32::StartupTaskStatus::failed:
        break;
    }
    const QString message = QStringLiteral("%1 failed: 0x%2")
                                .arg(QString::fromLatin1(result->step))
                                .arg(quint32(result->error), 8, 16, QLatin1Char('0'));
    logLine(lcAgent, QStringLiteral("autostart: ") + message);
    throw StartupChannelError(message.toStdString());
}

} // namespace kn
