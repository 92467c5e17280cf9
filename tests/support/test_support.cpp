/*
 * Finds committed test fixtures and captures Qt log output for tests. Every LogCapture shares one
 * mutex-guarded Captured record. The first live instance clears older lines and installs
 * captureHandler, which records each message with its category and passes it on to the handler it
 * replaced. The last instance to be destroyed puts that handler back.
 */
#include "support/test_support.h"

#include <QDir>
#include <QMutex>

namespace kn::test {

QString fixturePath(const QString& area, const QString& name) {
    const QString root = qEnvironmentVariable("KN_SOURCE_DIR");
    const QDir dir(QDir(root).filePath(QStringLiteral("tests/fixtures/") + area));
    // An empty name returns the folder itself, so fixturePath("sync") gives
    // <root>/tests/fixtures/sync.
    return name.isEmpty() ? dir.path() : dir.filePath(name);
}

namespace {

// depth counts the live LogCapture objects, so nested captures install the handler only once and
// share the same lines.
struct Captured {
    QMutex mutex;
    QList<QPair<QByteArray, QString>> lines;
    QtMessageHandler previous = nullptr;
    int depth = 0;
};

Captured& captured() {
    static Captured c;
    return c;
}

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Captured& c = captured();
    {
        QMutexLocker lock(&c.mutex);
        // A message with a null category is recorded under "default".
        c.lines.append({QByteArray(context.category ? context.category : "default"), message});
    }
    // The lock is already released here, so the earlier handler runs without holding the mutex,
    // and messages still reach their usual output.
    if (c.previous)
        c.previous(type, context, message);
}

} // namespace

LogCapture::LogCapture() {
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    if (c.depth++ == 0) {
        c.lines.clear();
        c.previous = qInstallMessageHandler(captureHandler);
    }
}

LogCapture::~LogCapture() {
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    if (--c.depth == 0)
        qInstallMessageHandler(c.previous);
}

QStringList LogCapture::lines() const {
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    QStringList out;
    for (const auto& [channel, text] : c.lines)
        out << QString::fromUtf8(channel) + QStringLiteral(": ") + text;
    return out;
}

QStringList LogCapture::lines(const char* channel) const {
    Captured& c = captured();
    QMutexLocker lock(&c.mutex);
    QStringList out;
    for (const auto& [name, text] : c.lines)
        if (name == channel)
            out << text;
    return out;
}

// Searches the formatted "channel: text" lines, so the text can also match a channel name.
bool LogCapture::contains(const QString& text) const {
    for (const QString& line : lines())
        if (line.contains(text))
            return true;
    return false;
}

} // namespace kn::test
