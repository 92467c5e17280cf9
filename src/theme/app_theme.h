#pragma once

#include "theme/kn_colors.h"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <chrono>

class QVariantAnimation;

namespace kn {

class ColorSchemeSource;

// A theme: the colour roles and what Qt needs to draw with them, one QPalette
// and one style sheet. Variants are chosen by widget properties
// (QPushButton[variant="filled"], QFrame[card="true"], QLabel[tone="muted"]).
struct AppTheme {
    KnColors colors;
    bool isDark = false;

    static AppTheme light() { return {KnColors::light(), false}; }
    static AppTheme dark() { return {KnColors::dark(), true}; }

    QPalette palette() const;
    QString styleSheet() const;

    static QPalette paletteFor(const KnColors& colors);
    static QString styleSheetFor(const KnColors& colors);

    // The tray's menu: a top-level window of its own, drawn by the program's style
    // sheet on the desktop's tray, so every colour it uses is set here.
    struct MenuColors {
        QColor background;
        QColor border;
        QColor text;
        QColor disabledText;
        QColor hoverBackground;
        QColor hoverText;
        QColor separator;
    };
    static MenuColors menuColorsFor(const KnColors& colors);
};

// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// Applies the light or the dark theme to the application as the system asks,
// and moves between them over 200 ms. There is no in-app switch.
class ThemeController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTransition{200};

    explicit ThemeController(ColorSchemeSource& source, QObject* parent = nullptr);

    // Applies the current system choice at once (no animation).
    void applyNow();
    bool isDark() const { return m_dark; }
    // The colours last applied (mid-transition: the blend).
    const KnColors& colors() const { return m_applied; }
    bool isAnimating() const;

signals:
    // After every application of colours, the last step of a transition included.
    void applied();

private:
    void onSchemeChanged();
    void apply(const KnColors& colors);

    ColorSchemeSource& m_source;
    QPointer<QVariantAnimation> m_animation;
    KnColors m_applied;
    KnColors m_from;
    KnColors m_to;
    bool m_dark = false;
};

} // namespace kn
