#pragma once

#include "platform/process_runner.h"

#include <chrono>

namespace kn {

class QtProcessRunner final : public ProcessRunner {
public:
    // A program that has not ended by then is killed and reported as failed.
    static constexpr std::chrono::milliseconds kTimeout{30'000};

    explicit QtProcessRunner(std::chrono::milliseconds timeout = kTimeout) : m_timeout(timeout) {}

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace kn
