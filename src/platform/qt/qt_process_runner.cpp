#include "platform/qt/qt_process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <qcoro/qcorosignal.h>

namespace kn {

QCoro::Task<ProcessResult> QtProcessRunner::run(QString program, QStringList arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // The child's error text is not part of the result; keep it off our stderr too.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);

    // Both a failed start and the end of the program leave the NotRunning
    // state, so one wait covers both (waiting for `started` alone would sit out
    // the whole time-out when the program cannot be started).
    const QDeadlineTimer deadline(m_timeout);
    while (process.state() != QProcess::NotRunning) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (deadline.hasExpired() || !(co_await qCoro(&process, &QProcess::stateChanged,
                                                      std::max(remaining, std::chrono::milliseconds(1))))) {
            if (process.state() == QProcess::NotRunning)
                break;
            process.kill();
            process.waitForFinished(1000);
            co_return ProcessFailed{
                QStringLiteral("the program did not end within %1 ms").arg(qint64(m_timeout.count()))};
        }
    }
    if (process.error() == QProcess::FailedToStart)
        co_return ProcessFailed{process.errorString()};
    if (process.exitStatus() != QProcess::NormalExit)
        co_return ProcessFailed{QStringLiteral("the program crashed")};
    co_return ProcessFinished{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace kn
