#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per diagnostic channel. There are no levels: every line is info.
Q_DECLARE_LOGGING_CATEGORY(lcAgent)        // "kerbnote_agent"
Q_DECLARE_LOGGING_CATEGORY(lcAuth)         // "kerbnote_agent.auth"
Q_DECLARE_LOGGING_CATEGORY(lcLocator)      // "kerbnote_agent.locator"
Q_DECLARE_LOGGING_CATEGORY(lcOrchestrator) // "kerbnote_agent.orchestrator"
Q_DECLARE_LOGGING_CATEGORY(lcParser)       // "kerbnote_agent.parser"
Q_DECLARE_LOGGING_CATEGORY(lcSync)         // "kerbnote_agent.sync"
Q_DECLARE_LOGGING_CATEGORY(lcTray)         // "kerbnote_agent.tray"
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)       // "kerbnote_agent.update"
Q_DECLARE_LOGGING_CATEGORY(lcWatcher)      // "kerbnote_agent.watcher"

namespace kn {

using LogChannel = const QLoggingCategory& (*)();

// Writes one diagnostic line on a channel. Paths must already be redacted.
void logLine(LogChannel channel, const QString& line);

// Sends every log line to stderr and to a size-capped file in `folder`
// (one rotation kept), so that users can hand the file to support.
// Returns the log file's path.
QString installDiagnosticLog(const QString& folder, qint64 maxBytes = 2 * 1024 * 1024);

// Sends log lines to stderr only (command-line tools keep stdout for results).
void installStderrLog();

} // namespace kn
