/*
 * Drives one QSystemTrayIcon and one QMenu owned by this object. The constructor turns a trigger
 * or double click into a left-button press and a chosen action into its stored key. setIcon,
 * setToolTip and setMenu compare with what is already set and change nothing when equal, so they
 * can be called on every update. The menu is attached to the icon only on the first setMenu call.
 */
#include "platform/gui/qt_tray_icon.h"

#include <QCursor>
#include <QIcon>

namespace kn {

QtTrayIcon::QtTrayIcon(QObject* parent) : TrayIcon(parent) {
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit pressed(TrayButton::left);
    });
    connect(&m_menu, &QMenu::triggered, this, [this](QAction* action) {
        const QString key = action->data().toString();
        // An entry whose key is empty is chosen silently: no itemChosen is emitted.
        if (!key.isEmpty())
            emit itemChosen(key);
    });
}

QtTrayIcon::~QtTrayIcon() {
    m_icon.hide();
}

bool QtTrayIcon::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::setIcon(const QString& path) {
    if (path == m_iconPath)
        return;
    const QIcon icon(path);
    // An unreadable path gives an icon with no sizes; m_iconPath is updated only after success, so
    // the same failing path is tried again on the next call.
    if (icon.availableSizes().isEmpty())
        throw TrayIconException(QStringLiteral("cannot read the icon %1").arg(path).toStdString());
    m_icon.setIcon(icon);
    m_iconPath = path;
}

void QtTrayIcon::setToolTip(const QString& text) {
    if (m_icon.toolTip() != text)
        m_icon.setToolTip(text);
}

void QtTrayIcon::setMenu(const QList<TrayMenuItem>& items) {
    if (items != m_items) {
        // The same QMenu stays attached; only its entries change.
        m_menu.clear();
        for (const TrayMenuItem& item : items) {
            if (item.type == TrayMenuItem::Type::separator) {
                m_menu.addSeparator();
                continue;
            }
            QAction* action = m_menu.addAction(item.label);
            action->setData(item.key);
            action->setObjectName(item.key);
            action->setEnabled(item.enabled);
        }
        m_items = items;
    }
    // Runs on the first call even when the items equal the initial empty list and the entries were
    // left untouched.
    if (!m_menuSet) {
        m_icon.setContextMenu(&m_menu);
        m_menuSet = true;
    }
}

void QtTrayIcon::show() {
    if (!isAvailable())
        throw TrayIconException("no system tray available");
    if (!m_icon.isVisible())
        m_icon.show();
}

void QtTrayIcon::popUpMenu() {
    // Opens the same menu at the mouse pointer, outside the desktop's own right-click handling.
    m_menu.popup(QCursor::pos());
}

void QtTrayIcon::remove() {
    // The menu is closed too, so an open menu does not stay on screen without its icon.
    m_menu.hide();
    m_icon.hide();
}

} // namespace kn
