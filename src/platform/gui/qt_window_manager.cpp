#include "platform/gui/qt_window_manager.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace kn {

QtWindowManager::QtWindowManager(QWidget* window, QObject* parent)
    : WindowManager(parent), m_window(window) {}

void QtWindowManager::prepare(const WindowOptions& options, std::function<void()> whenReady) {
    m_options = options;
    // Ready step: leave full screen, un-maximise and restore before sizing.
    m_window->setWindowState(Qt::WindowNoState);
    m_window->setWindowTitle(options.title);
    m_window->setMinimumSize(withinScreen(options.minimumSize));
    m_window->setMaximumSize(options.maximumSize);
    const QSize size = withinScreen(options.size);
    m_window->resize(size);
    if (options.centred) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(0, 0), size);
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
        m_window->setMinimumSize(withinScreen(m_options.minimumSize));
        m_window->setMaximumSize(m_options.maximumSize);
    } else {
        // Qt has no "not resizable by the user" flag: pin the current size;
        // setSize() still moves it within the prepared bounds.
        m_window->setFixedSize(m_window->size());
    }
}

void QtWindowManager::setSkipTaskbar(bool skip) {
    // A tool window has no taskbar entry. Changing the type re-creates the native
    // window (a visible one loses its focus and caret), so only a real change does.
    const Qt::WindowType type = skip ? Qt::Tool : Qt::Window;
    if (m_window->windowType() == type)
        return;
    const bool wasVisible = m_window->isVisible();
    m_window->setWindowFlags((m_window->windowFlags() & ~Qt::WindowType_Mask) | type);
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
    // A hidden window would keep its drawing buffer (4 bytes a pixel: 2.6 MiB for the panel)
    // all day for nothing. Shrunk, it is grown again and the window drawn whole when shown,
    // as after any resize.
    if (QBackingStore* store = m_window->backingStore())
        store->resize(QSize(1, 1));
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

QScreen* QtWindowManager::screen() const {
    QScreen* screen = m_window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

QSize QtWindowManager::withinScreen(const QSize& size) const {
    QScreen* screen = this->screen();
    if (!screen)
        return size;
    // The title bar and borders take their share of the screen too.
    const int decoration = std::max(0, m_window->frameGeometry().height() - m_window->height());
    return QSize(size.width(), std::min(size.height(), screen->availableGeometry().height() - decoration));
}

void QtWindowManager::setSize(const QSize& size) {
    // Never taller than the screen: the body scrolls inside instead.
    const QSize bounded =
        withinScreen(size.expandedTo(m_options.minimumSize).boundedTo(m_options.maximumSize));
    if (m_resizable)
        m_window->resize(bounded);
    else
        m_window->setFixedSize(bounded);
    keepOnScreen();
}

void QtWindowManager::keepOnScreen() {
    QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    QPoint topLeft = frame.topLeft();
    if (frame.bottom() > available.bottom())
        topLeft.setY(available.bottom() - frame.height() + 1);
    if (topLeft.y() < available.top())
        topLeft.setY(available.top());
    if (topLeft != frame.topLeft())
        m_window->move(topLeft);
}

} // namespace kn
