/*
 * Stands in for the system tray. Each setter stores what the controller sent in a public field,
 * show() throws TrayIconException when available is false, remove() counts calls and clears shown,
 * and press() and choose() emit the pressed and itemChosen signals so a test can play the user's
 * clicks.
 */
#pragma once

#include "platform/tray_icon.h"

#include <QList>
#include <QString>

namespace kn::test {

// Records what the controller shows; presses and choices are played by the test.
class FakeTrayIcon final : public TrayIcon {
public:
    bool available = true;
    QString icon;
    QString toolTip;
    QList<TrayMenuItem> menu;
    bool shown = false;
    int popUps = 0;
    int removes = 0;

    bool isAvailable() const override { return available; }
    void setIcon(const QString& path) override { icon = path; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(const QList<TrayMenuItem>& items) override { menu = items; }
    void show() override {
        if (!available)
            throw TrayIconException("no system tray available");
        shown = true;
    }
    void popUpMenu() override { ++popUps; }
    void remove() override {
        ++removes;
        shown = false;
    }

    void press(TrayButton button) { emit pressed(button); }
    void choose(const QString& key) { emit itemChosen(key); }
    // The first menu item's label, or an empty string while no menu has been set.
    QString statusLine() const { return menu.isEmpty() ? QString() : menu.first().label; }
};

} // namespace kn::test
