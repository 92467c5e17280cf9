#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

namespace kn {

// How the main window is prepared before it is first shown.
struct WindowOptions {
    QSize size{880, 560};
    QSize minimumSize{880, 320};
    QSize maximumSize{880, 1400};
    QString title = QStringLiteral("KerbNote Companion");
    bool centred = true;
};

// The main window as the program drives it. The UI places its content inside;
// the start-up sequence and the orchestrator only show, hide and size it.
class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Applies the options once the window is ready and then runs `whenReady`.
    virtual void prepare(const WindowOptions& options, std::function<void()> whenReady) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual bool isVisible() const = 0;
    virtual QSize size() const = 0;
    // Height changes stay within the prepared minimum and maximum.
    virtual void setSize(const QSize& size) = 0;
};

} // namespace kn
