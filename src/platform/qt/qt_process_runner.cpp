#include "platform/qt/qt_process_runner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <qcoro/qcorosignal.h>

namespace kn {

namespace {

// Announces that the process is over, whether it ran to its end or could not
// be started: QProcess has no single public signal for both (waiting for
// `started` alone would sit out the whole time-out when the start fails).
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess& process) {
        connect(&process, &QProcess::finished, this, &ProcessEnd::ended);
        connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                emit ended();
        });
    }
signals:
    void ended();
};

} // namespace

QCoro::Task<ProcessResult> QtProcessRunner::run(QString program, QStringList arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // The child's error text is not part of the result; keep it off our stderr too.
    process.setStandardErrorFile(QProcess::nullDevice());
    ProcessEnd end(process);
    process.start(QIODevice::ReadOnly);

    bool over = process.state() == QProcess::NotRunning;
    if (!over) {
        const auto ended = co_await qCoro(&end, &ProcessEnd::ended, m_timeout);
        over = ended.has_value() || process.state() == QProcess::NotRunning;
    }
    if (!over) {
        process.kill();
        process.waitForFinished(1000);
        co_return ProcessFailed{
            QStringLiteral("the program did not end within %1 ms").arg(qint64(m_timeout.count()))};
    }
    if (process.error() == QProcess::FailedToStart)
        co_return ProcessFailed{process.errorString()};
    if (process.exitStatus() != QProcess::NormalExit)
        co_return ProcessFailed{QStringLiteral("the program crashed")};
    co_return ProcessFinished{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace kn

#include "qt_process_runner.moc"
