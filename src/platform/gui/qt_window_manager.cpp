#include "platform/gui/qt_window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace kn {

QtWindowManager::QtWindowManager(QWidget* window, QObject* parent)
    : WindowManager(parent), m_window(window) {}

void QtWindowManager::prepare(const WindowOptions& options, std::function<void()> whenReady) {
    m_options = options;
    // Ready step: leave full screen, un-maximise and restore before sizing.
    m_window->setWindowState(Qt::WindowNoState);
    m_window->setWindowTitle(options.title);
    m_window->setMinimumSize(options.minimumSize);
    m_window->setMaximumSize(options.maximumSize);
    m_window->resize(options.size);
    if (options.centred) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), options.size);
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    // The window system is ready once the event loop runs.
    QTimer::singleShot(0, this, [whenReady = std::move(whenReady)] {
        if (whenReady)
            whenReady();
    });
}

void QtWindowManager::setResizable(bool resizable) {
    m_resizable = resizable;
    if (resizable) {
        m_window->setMinimumSize(m_options.minimumSize);
        m_window->setMaximumSize(m_options.maximumSize);
    } else {
        // Qt has no "not resizable by the user" flag: pin the current size;
        // setSize() still moves it within the prepared bounds.
        m_window->setFixedSize(m_window->size());
    }
}

void QtWindowManager::setSkipTaskbar(bool skip) {
    const bool wasVisible = m_window->isVisible();
    m_window->setWindowFlag(Qt::Tool, skip);
    if (wasVisible)
        m_window->show();
}

void QtWindowManager::show() {
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
}

void QtWindowManager::hide() {
    m_window->hide();
}

void QtWindowManager::focus() {
    m_window->raise();
    m_window->activateWindow();
}

bool QtWindowManager::isVisible() const {
    return m_window->isVisible();
}

QSize QtWindowManager::size() const {
    return m_window->size();
}

void QtWindowManager::setSize(const QSize& size) {
    const QSize bounded = size.expandedTo(m_options.minimumSize).boundedTo(m_options.maximumSize);
    if (m_resizable)
        m_window->resize(bounded);
    else
        m_window->setFixedSize(bounded);
}

} // namespace kn
