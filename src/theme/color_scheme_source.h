#pragma once

#include <QObject>
#include <QPalette>

namespace kn {

// Whether the operating system asks for light or dark windows. Qt 6.4 cannot
// tell on every platform, so the answer sits behind this interface.
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool prefersDark() const = 0;
signals:
    // The system setting changed; read prefersDark() again.
    void changed();
};

// The system's setting: on Windows the "AppsUseLightTheme" value of the
// personalisation key; elsewhere GTK_THEME's ":dark" variant, then the lightness
// of the platform's own window colour. KN_COLOR_SCHEME=dark|light overrides both.
// Listens for the platform's theme-change events.
class SystemColorSchemeSource final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit SystemColorSchemeSource(QObject* parent = nullptr);
    bool prefersDark() const override { return m_dark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool probe() const;

    QPalette m_platformPalette;
    bool m_dark = false;
    bool m_recheckPending = false;
};

// A fixed answer that a test or a screenshot run can switch.
class FixedColorSchemeSource final : public ColorSchemeSource {
    Q_OBJECT
public:
    explicit FixedColorSchemeSource(bool dark = false, QObject* parent = nullptr)
        : ColorSchemeSource(parent), m_dark(dark) {}
    bool prefersDark() const override { return m_dark; }
    void setDark(bool dark) {
        if (dark == m_dark)
            return;
        m_dark = dark;
        emit changed();
    }

private:
    bool m_dark;
};

} // namespace kn
