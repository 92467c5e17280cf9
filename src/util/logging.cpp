/*
 * Routes every Qt log message through one handler, which writes it as a single timestamped line to
 * stderr and, once a folder is installed, to a size-capped file. installDiagnosticLog fills the
 * shared sink under its mutex before it installs the handler. installStderrLog installs the same
 * handler over an empty sink, which writes to stderr only. For each message, formatLine escapes
 * and redacts it, then rotateIfFull moves a full file aside before the line is appended.
 */
#include "util/logging.h"

#include "util/log_redaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <cstdio>

Q_LOGGING_CATEGORY(lcAgent, "kerbnote_agent", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "kerbnote_agent.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocator, "kerbnote_agent.locator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOrchestrator, "kerbnote_agent.orchestrator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcParser, "kerbnote_agent.parser", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "kerbnote_agent.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTray, "kerbnote_agent.tray", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "kerbnote_agent.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWatcher, "kerbnote_agent.watcher", QtInfoMsg)

namespace kn {

void logLine(LogChannel channel, const QString& line) {
    // A LogChannel is a category function such as lcSync; calling it yields the category.
    const QLoggingCategory& category = channel();
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << line;
}

namespace {

struct LogSink {
    QMutex mutex;
    QString path;
    qint64 maxBytes = 0;
    QFile file;
    bool toFile = false;
};

// A function-local static, built on first use, so the installer and the handler on any thread
// share one sink.
LogSink& sink() {
    static LogSink s;
    return s;
}

// One line per message, whatever the message holds: a value from outside
// cannot forge a line of its own or send escape sequences to a terminal. The
// log never names its own full path (it holds the user's account name).
QByteArray formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                      const QString& logPath) {
    QString text = escapeControlCharacters(message);
    if (!logPath.isEmpty()) {
        const QString redacted = redactPath(logPath);
        // Both spellings are replaced because a message may carry the path with "/" or with the
        // native separator.
        text.replace(logPath, redacted);
        text.replace(QDir::toNativeSeparators(logPath), redacted);
    }
    const char* category = context.category ? context.category : "default";
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    line += " [";
    line += category;
    line += "] ";
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        line += "warning: ";
    line += text.toUtf8();
    line += '\n';
    return line;
}

void rotateIfFull(LogSink& s, qint64 incoming) {
    // With maxBytes at 2,097,152 and a file of 2,097,100 bytes, a 100-byte line would pass the
    // cap, so the file is moved aside first and the line starts a new file.
    if (s.file.size() + incoming <= s.maxBytes)
        return;
    s.file.close();
    const QString rotated = s.path + QStringLiteral(".1");
    // QFile::rename does not overwrite an existing file, so the older rotation is removed first;
    // only one earlier file is kept.
    QFile::remove(rotated);
    QFile::rename(s.path, rotated);
    s.file.setFileName(s.path);
    // If the new file cannot be opened, file logging stops for the rest of the run, while stderr
    // still gets every line.
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        s.toFile = false;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogSink& s = sink();
    QMutexLocker lock(&s.mutex);
    const QByteArray line = formatLine(type, context, message, s.path);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (s.toFile) {
        rotateIfFull(s, line.size());
        // Checked again because the rotation may just have turned file logging off.
        if (s.toFile) {
            s.file.write(line);
            s.file.flush();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString installDiagnosticLog(const QString& folder, qint64 maxBytes) {
    LogSink& s = sink();
    {
        QMutexLocker lock(&s.mutex);
        QDir().mkpath(folder);
        s.path = QDir(folder).filePath(QStringLiteral("kerbnote_companion.log"));
        s.maxBytes = maxBytes;
        s.file.setFileName(s.path);
        s.toFile = s.file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    qInstallMessageHandler(handler);
    return s.path;
}

void installStderrLog() {
    qInstallMessageHandler(handler);
}

} // namespace kn
