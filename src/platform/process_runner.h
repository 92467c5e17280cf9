#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>
#include <variant>

namespace kn {

// The program ran to its end.
struct ProcessFinished {
    int exitCode = 0;
    QByteArray standardOutput;
};

// The program could not be started, crashed, or did not end in time.
struct ProcessFailed {
    QString error;
};

using ProcessResult = std::variant<ProcessFinished, ProcessFailed>;

// Runs a program with an argument list, never through a shell, so that no
// argument can change what runs.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs `program` without input, captures its standard output and waits for it to end.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
};

} // namespace kn
