#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>

namespace kn {

// The tray-icon facility refused an operation (no tray host, no icon file).
class TrayIconException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of the tray icon's context menu.
struct TrayMenuItem {
    enum class Type { normal, separator };
    Type type = Type::normal;
    QString key;
    QString label;
    bool enabled = true;

    static TrayMenuItem item(QString key, QString label, bool enabled = true) {
        return {Type::normal, std::move(key), std::move(label), enabled};
    }
    static TrayMenuItem separator() { return {Type::separator, {}, {}, true}; }
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

enum class TrayButton { left, right };

// The icon in the system's notification area. The implementation only copies
// values; what they are is decided by the tray controller.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the desktop offers a tray at all right now (it may appear later).
    virtual bool isAvailable() const = 0;
    // Each of these throws TrayIconException when the facility refuses.
    virtual void setIcon(const QString& path) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setMenu(const QList<TrayMenuItem>& items) = 0;
    // Shows the icon; nothing happens when it is shown already.
    virtual void show() = 0;
    virtual void popUpMenu() = 0;
    // Takes the icon out of the tray.
    virtual void remove() = 0;

signals:
    // A mouse button went down on the icon.
    void pressed(kn::TrayButton button);
    // A menu item was chosen.
    void itemChosen(const QString& key);
};

} // namespace kn
