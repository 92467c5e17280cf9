#pragma once

#include "util/logging.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>

namespace kn {

// Starts `task` without waiting for it. Nobody is left to hear of a failure, so it goes to the
// log on `channel`. With an `owner`, the failure is only logged while that owner still lives:
// a task that outlives its owner must not report into a destroyed object's world.
// The task itself must still check after each of its awaits that whatever it touches lives.
inline void runDetached(QCoro::Task<> task, QString what, LogChannel channel, QPointer<QObject> owner = {}) {
    const bool guarded = !owner.isNull();
    [](QCoro::Task<> task, QString what, LogChannel channel, QPointer<QObject> owner,
       bool guarded) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception& error) {
            if (!guarded || owner)
                logLine(channel, QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(error.what())));
        } catch (...) {
            if (!guarded || owner)
                logLine(channel, QStringLiteral("%1 failed").arg(what));
        }
    }(std::move(task), std::move(what), channel, std::move(owner), guarded);
}

} // namespace kn
