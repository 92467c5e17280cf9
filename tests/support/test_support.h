#pragma once

#include <QString>
#include <QStringList>

namespace kn::test {

// The folder of committed fixture files for a test area (tests/fixtures/<area>).
QString fixturePath(const QString& area, const QString& name = {});

// Collects every log line written while it lives, as "channel: text".
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines of one channel, text only.
    QStringList lines(const char* channel) const;
    bool contains(const QString& text) const;
};

} // namespace kn::test
