#pragma once

#include "platform/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace kn {

// TrayIcon on QSystemTrayIcon. The context menu is handed to Qt with
// setContextMenu, so the desktop opens it on its own; only the left button is
// reported as a press.
class QtTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject* parent = nullptr);
    ~QtTrayIcon() override;

    bool isAvailable() const override;
    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    void setMenu(const QList<TrayMenuItem>& items) override;
    void show() override;
    void popUpMenu() override;
    void remove() override;

    // For tests and the window's own checks.
    QSystemTrayIcon& systemTrayIcon() { return m_icon; }
    QMenu& menu() { return m_menu; }

private:
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QString m_iconPath;
    QList<TrayMenuItem> m_items;
    bool m_menuSet = false;
};

} // namespace kn
