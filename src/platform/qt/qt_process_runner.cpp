#include "platform/qt/qt_process_runner.h"

#include <QProcess>
#include <qcoro/qcoroprocess.h>

namespace kn {

QCoro::Task<ProcessResult> QtProcessRunner::run(QString program, QStringList arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The child's error text is not part of the result; keep it off our stderr too.
    process.setStandardErrorFile(QProcess::nullDevice());

    auto coProcess = qCoro(process);
    if (!co_await coProcess.start(QIODevice::ReadOnly)) {
        co_return ProcessFailed{process.errorString()};
    }
    if (!co_await coProcess.waitForFinished(m_timeout)) {
        const QString error =
            process.state() == QProcess::NotRunning
                ? process.errorString()
                : QStringLiteral("the program did not end within %1 ms").arg(qint64(m_timeout.count()));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
        co_return ProcessFailed{error};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        co_return ProcessFailed{QStringLiteral("the program crashed")};
    co_return ProcessFinished{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace kn
