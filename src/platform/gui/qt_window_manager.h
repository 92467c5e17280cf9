/*
 * Declares a WindowManager over one Qt widget window that shows, hides, focuses and sizes it.
 * prepare() takes WindowOptions and a callback to run once the window is ready. The private
 * helpers fit a size to the screen's free area and keep the window on it.
 */
#pragma once

#include "platform/window_manager.h"

#include <QPointer>
#include <QWidget>

class QScreen;

namespace kn {

class QtWindowManager final : public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QWidget* window, QObject* parent = nullptr);

    void prepare(const WindowOptions& options, std::function<void()> whenReady) override;
    void setResizable(bool resizable) override;
    void setSkipTaskbar(bool skip) override;
    void show() override;
    void hide() override;
    void focus() override;
    bool isVisible() const override;
    QSize size() const override;
    void setSize(const QSize& size) override;

    QWidget* window() const { return m_window; }

private:
    QScreen* screen() const;
    // `size` with its height cut to what the screen's free area holds, frame included.
    QSize withinScreen(const QSize& size) const;
    void keepOnScreen();

    // QPointer reads null once the widget is destroyed elsewhere, so window() can return null.
    QPointer<QWidget> m_window;
    WindowOptions m_options;
    bool m_resizable = true;
};

} // namespace kn
