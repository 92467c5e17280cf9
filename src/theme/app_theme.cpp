/*
 * Builds the Qt palette and style sheet for a colour set, and moves the running application
 * between the light and dark sets. AppTheme's static paletteFor and styleSheetFor turn one
 * KnColors value into a QPalette and one style sheet string, with AppTypography's rules appended.
 * ThemeController follows a ColorSchemeSource: applyNow installs the chosen set at once, while a
 * later scheme change animates from the last applied colours to the new set. Each animation step
 * goes through apply, which records the colours, publishes them to KnColorsContext and installs
 * the palette and sheet on the QApplication. contrastRatio is a free helper that measures how far
 * apart two colours are in relative luminance.
 */
#include "theme/app_theme.h"

#include "theme/app_typography.h"
#include "theme/color_scheme_source.h"

#include <QApplication>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace kn {

// Returns the ratio of the relative luminances of the two colours, each offset by 0.05. The result
// runs from 1 (equal colours) to 21 (white against black: 1.05 / 0.05), and the order of the
// arguments does not change it.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double c) {
            // Turns an sRGB channel in 0..1 into linear light: a straight segment below 0.04045, a
            // power curve above it. For example, 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
            // 0.214.
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = color.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // max and min make the ratio at least 1, and the 0.05 offset keeps the divisor above zero when
    // one colour is pure black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Static, so that styleSheetFor's QMenu rules take every menu colour from this one place; the
// hover fill is the accent at 16% alpha composed over the raised surface, giving an opaque colour.
AppTheme::MenuColors AppTheme::menuColorsFor(const KnColors& c) {
    // The hovered entry is tinted with the accent, its text stays the primary one:
    // white on the accent itself is too faint in the light theme.
    return {.background = c.surfaceRaised,
            .border = c.border,
            .text = c.textPrimary,
            .disabledText = c.textMuted,
            .hoverBackground = blendOver(c.surfaceRaised, withAlpha(c.accent, 0.16)),
            .hoverText = c.textPrimary,
            .separator = c.borderSubtle};
}

// Uses the same static builders that ThemeController::apply calls, so an AppTheme and the animated
// controller produce identical output for equal colours.
QPalette AppTheme::palette() const {
    return paletteFor(colors);
}

QString AppTheme::styleSheet() const {
    return styleSheetFor(colors);
}

// Active and Inactive get identical colours, so a window does not change its look when it loses
// focus. HighlightedText is white in both themes.
QPalette AppTheme::paletteFor(const KnColors& c) {
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.background);
        p.setColor(group, QPalette::WindowText, c.textPrimary);
        p.setColor(group, QPalette::Base, c.surface);
        p.setColor(group, QPalette::AlternateBase, c.surfaceAlt);
        p.setColor(group, QPalette::ToolTipBase, c.surfaceRaised);
        p.setColor(group, QPalette::ToolTipText, c.textPrimary);
        p.setColor(group, QPalette::PlaceholderText, c.textFaint);
        p.setColor(group, QPalette::Text, c.textPrimary);
        p.setColor(group, QPalette::Button, c.surface);
        p.setColor(group, QPalette::ButtonText, c.textPrimary);
        p.setColor(group, QPalette::BrightText, c.error);
        p.setColor(group, QPalette::Highlight, c.accent);
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, c.accent);
        p.setColor(group, QPalette::Light, c.surfaceRaised);
        p.setColor(group, QPalette::Midlight, c.borderSubtle);
        p.setColor(group, QPalette::Mid, c.border);
        p.setColor(group, QPalette::Dark, c.border);
        p.setColor(group, QPalette::Shadow, c.scrim);
    }
    // Only these Disabled roles are set here; every other Disabled role keeps the value of a
    // default-constructed QPalette.
    p.setColor(QPalette::Disabled, QPalette::Window, c.background);
    p.setColor(QPalette::Disabled, QPalette::Base, c.surfaceAlt);
    p.setColor(QPalette::Disabled, QPalette::Button, c.surfaceRaised);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.textFaint);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.surfaceRaised);
    // No etched second copy of disabled text: it blurs on a dark surface.
    p.setColor(QPalette::Disabled, QPalette::Light, c.surfaceRaised);
    return p;
}

// `n` writes colours as #AARRGGBB, so the alpha of overlay colours such as hoverOverlay survives
// into the sheet. The template below uses %name placeholders that the loop further down fills in.
QString AppTheme::styleSheetFor(const KnColors& c) {
    const auto n = [](const QColor& color) { return color.name(QColor::HexArgb); };
    const QColor onAccent(Qt::white);
    QString sheet = QStringLiteral(R"(
QWidget { font-family: "Inter"; font-size: 13px; color: %textPrimary; }
QWidget#appRoot, QWidget#pairingWindow, QWidget#controlPanel, QScrollArea, QScrollArea > QWidget > QWidget { background: %background; }
QToolTip { background: %surfaceRaised; color: %textPrimary; border: 1px solid %border; padding: 4px 6px; }
QFrame[card="true"] { background: %surface; border: 1px solid %border; border-radius: 12px; }
QFrame[hintBox="true"] { background: %surfaceAlt; border: 1px solid %borderSubtle; border-radius: 8px; }
QFrame#revokedBanner { background: %errorTint; border: 1px solid %error; border-radius: 10px; }
QFrame#revokedBanner QLabel { color: %error; background: transparent; }
QFrame#updateNotice { background: %accentTint; border: 1px solid %accentBorder; border-radius: 12px; }
QFrame#updateNotice QLabel { background: transparent; }
QLabel { background: transparent; }
QLabel[tone="muted"] { color: %textMuted; }
QLabel[tone="faint"] { color: %textFaint; }
QLabel[tone="secondary"] { color: %textSecondary; }
QLabel[tone="error"] { color: %error; }
QLabel[tone="accent"] { color: %accent; }
QLabel#codeError { color: %error; font-size: 12px; }
QLabel#versionFooter { color: %textMuted; font-size: 11px; }
QLabel#linkedPhoneLabel[linked="false"] { color: %textMuted; }
QLineEdit { background: %surface; border: 1px solid %border; border-radius: 10px; padding: 8px 12px; selection-background-color: %accent; selection-color: %onAccent; }
QLineEdit:focus { border: 2px solid %accent; padding: 7px 11px; }
QLineEdit[hasError="true"] { border: 2px solid %error; padding: 7px 11px; }
QLineEdit:disabled { background: %surfaceAlt; color: %textFaint; }
QLineEdit#codeField { font-size: 30px; font-weight: 600; letter-spacing: 8px; padding: 10px 12px; }
QLineEdit#codeField:focus, QLineEdit#codeField[hasError="true"] { padding: 9px 11px; }
QPushButton { border-radius: 10px; padding: 9px 18px; font-weight: 600; }
QPushButton[variant="filled"] { background: %accent; color: %onAccent; border: none; }
QPushButton[variant="filled"]:hover { background: %accentHover; }
QPushButton[variant="filled"]:pressed { background: %accentPressed; }
QPushButton[variant="filled"]:disabled { background: %surfaceRaised; color: %textFaint; }
QPushButton[variant="filled"][danger="true"] { background: %error; }
QPushButton[variant="filled"][danger="true"]:hover { background: %errorHover; }
QPushButton[variant="filled"][danger="true"]:disabled { background: %surfaceRaised; color: %textFaint; }
QPushButton[variant="outlined"] { background: transparent; color: %textPrimary; border: 1px solid %border; }
QPushButton[variant="outlined"]:hover { background: %hoverOverlay; }
QPushButton[variant="outlined"]:pressed { background: %pressedOverlay; }
QPushButton[variant="outlined"][danger="true"] { color: %error; border-color: %error; }
QPushButton[variant="outlined"]:disabled, QPushButton[variant="outlined"][danger="true"]:disabled { color: %textMuted; border-color: %border; }
QPushButton[variant="text"] { background: transparent; color: %accent; border: none; padding: 6px 8px; }
QPushButton[variant="text"]:hover { background: %hoverOverlay; }
QPushButton:focus { outline: none; }
QPushButton[variant="filled"]:focus { border: 2px solid %focusRing; padding: 7px 16px; }
QPushButton[variant="outlined"]:focus { border: 2px solid %accent; padding: 8px 17px; }
QPushButton[variant="text"]:focus { border: 2px solid %accent; padding: 4px 6px; }
QToolButton:focus { border: 2px solid %accent; padding: 2px; }
QToolButton { background: transparent; border: none; border-radius: 8px; padding: 4px; }
QToolButton:hover { background: %hoverOverlay; }
QToolButton:pressed { background: %pressedOverlay; }
QDialog { background: %surface; }
QProgressBar { background: %surfaceAlt; border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: %accent; border-radius: 3px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %border; border-radius: 3px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QDialog#settingsRePairDialog { border: 1px solid %border; }
QFrame#snackBar { background: %surfaceAlt; border: 1px solid %border; border-radius: 8px; }
QFrame#snackBar QLabel { color: %textPrimary; }
)");
    // QString::replace substitutes plain substrings, so order matters wherever one name is the
    // start of another. If "%surface" came before "%surfaceAlt", the text "%surfaceAlt" would
    // become the surface's hex code followed by "Alt", which is not a colour. The same holds for
    // %border and %borderSubtle, and for %accent with its Tint, Border, Hover and Pressed forms.
    // Tints are composed over the surface so that they stay opaque.
    const QList<QPair<QString, QString>> values{
        {QStringLiteral("%textPrimary"), n(c.textPrimary)},
        {QStringLiteral("%textSecondary"), n(c.textSecondary)},
        {QStringLiteral("%textMuted"), n(c.textMuted)},
        {QStringLiteral("%textFaint"), n(c.textFaint)},
        {QStringLiteral("%background"), n(c.background)},
        {QStringLiteral("%surfaceAlt"), n(c.surfaceAlt)},
        {QStringLiteral("%surfaceRaised"), n(c.surfaceRaised)},
        {QStringLiteral("%surface"), n(c.surface)},
        {QStringLiteral("%borderSubtle"), n(c.borderSubtle)},
        {QStringLiteral("%border"), n(c.border)},
        {QStringLiteral("%errorTint"), n(blendOver(c.surface, withAlpha(c.error, 0.10)))},
        {QStringLiteral("%errorHover"), n(blendOver(c.error, c.hoverOverlay))},
        {QStringLiteral("%error"), n(c.error)},
        {QStringLiteral("%accentTint"), n(blendOver(c.surface, withAlpha(c.accent, 0.08)))},
        {QStringLiteral("%accentBorder"), n(blendOver(c.surface, withAlpha(c.accent, 0.35)))},
        {QStringLiteral("%accentHover"), n(blendOver(c.accent, c.hoverOverlay))},
        {QStringLiteral("%accentPressed"), n(blendOver(c.accent, c.pressedOverlay))},
        {QStringLiteral("%accent"), n(c.accent)},
        {QStringLiteral("%onAccent"), n(onAccent)},
        {QStringLiteral("%hoverOverlay"), n(c.hoverOverlay)},
        {QStringLiteral("%pressedOverlay"), n(c.pressedOverlay)},
        {QStringLiteral("%focusRing"), n(c.textPrimary)},
    };
    // Longer names first where one name starts another (errorTint before error).
    for (const auto& [name, value] : values)
        sheet.replace(name, value);
    // The Status tab's state colours, chosen per widget by a property naming the colour role:
    // "role" colours text and progress bars, "tintRole" tints a box, "dotRole" fills a dot.
    const QList<QPair<QString, QColor>> states{{QStringLiteral("accent"), c.accent},
                                               {QStringLiteral("error"), c.error},
                                               {QStringLiteral("warning"), c.warning},
                                               {QStringLiteral("success"), c.success},
                                               {QStringLiteral("textMuted"), c.textMuted}};
    // Appends four rules per state. The role name fills %1 and the solid colour fills %2; %3 is
    // that colour at 12% over the surface. For example, the role "error" yields
    // QLabel[role="error"] with the error colour as its text colour, and an error-tinted box for
    // tintRole="error". These rules are added after the named placeholders have been replaced, so
    // their %1 to %3 are filled only by arg.
    for (const auto& [role, color] : states) {
        sheet += QStringLiteral("QLabel[role=\"%1\"] { color: %2; }\n"
                                "QProgressBar[role=\"%1\"]::chunk { background: %2; }\n"
                                "QLabel[tintRole=\"%1\"], QFrame[tintRole=\"%1\"] { background: %3; "
                                "border-radius: 10px; }\n"
                                "QLabel[dotRole=\"%1\"] { background: %2; border-radius: 4px; }\n")
                     .arg(role, n(color), n(blendOver(c.surface, withAlpha(color, 0.12))));
    }
    // Positional markers are used here because arg fills %1 to %4 of this literal alone. %2 is
    // used twice, for the folder path background and the activity scroll bar.
    sheet += QStringLiteral(R"(
QFrame#detectionErrorTile { border: 1px solid %1; }
QLabel#folderPath { background: %2; border: 1px solid %3; border-radius: 8px; padding: 8px 10px; }
QLabel#folderPath[role="error"] { color: %4; font-family: "Inter"; font-size: 13px; }
QFrame#detectionErrorTile QLabel#detectionErrorTitle { color: %4; }
QLabel[chip="true"] { padding: 6px 10px; border-radius: 8px; font-weight: 600; }
QListView#activityList { background: transparent; border: none; }
QScrollBar#activityScroll:vertical { background: %2; border-radius: 4px; }
)")
                 .arg(n(blendOver(c.surface, withAlpha(c.error, 0.35))), n(c.surfaceAlt), n(c.borderSubtle),
                      n(c.error));
    const MenuColors menu = menuColorsFor(c);
    // %1 to %7 come from menuColorsFor in the order of its fields. etch-disabled-text: 0 keeps the
    // etched second copy of disabled text out of menus, matching the palette's Disabled Light
    // setting.
    sheet += QStringLiteral(R"(
QMenu { background: %1; color: %3; border: 1px solid %2; border-radius: 8px; padding: 4px; etch-disabled-text: 0; }
QMenu::item { background: transparent; color: %3; padding: 6px 24px 6px 12px; border-radius: 6px; }
QMenu::item:selected { background: %5; color: %6; }
QMenu::item:disabled, QMenu::item:disabled:selected { background: transparent; color: %4; }
QMenu::separator { height: 1px; background: %7; margin: 4px 8px; }
)")
                 .arg(n(menu.background), n(menu.border), n(menu.text), n(menu.disabledText),
                      n(menu.hoverBackground), n(menu.hoverText), n(menu.separator));
    // The typography rules come after every colour rule and are built from the same colour set.
    return sheet + AppTypography::build(c);
}

// The constructor applies no colours; nothing is installed until applyNow or the first change from
// the source.
ThemeController::ThemeController(ColorSchemeSource& source, QObject* parent)
    : QObject(parent), m_source(source) {
    connect(&m_source, &ColorSchemeSource::changed, this, &ThemeController::onSchemeChanged);
}

// Stops any running transition first, so that its remaining steps and its finished handler cannot
// overwrite the colours installed here. The scheme is then applied directly, with no animation.
void ThemeController::applyNow() {
    if (m_animation)
        m_animation->stop();
    m_dark = m_source.prefersDark();
    apply(m_dark ? KnColors::dark() : KnColors::light());
}

bool ThemeController::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// Returns early only when the scheme side is unchanged and nothing is animating. If a transition
// is running, it restarts from m_applied, the colours last shown mid-blend. Example: dark to
// light, then back to dark halfway through, blends from the half-light colours to dark with no
// jump.
void ThemeController::onSchemeChanged() {
    const bool dark = m_source.prefersDark();
    if (dark == m_dark && !isAnimating())
        return;
    m_dark = dark;
    m_from = m_applied;
    m_to = dark ? KnColors::dark() : KnColors::light();
    if (m_animation)
        m_animation->stop();
    else {
        // The animation is created once, parented to the controller, and reused: later changes
        // stop and restart it rather than building a new one.
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        // Each step blends from m_from to m_to by the animation's current value in 0..1. Both
        // fields are read when the step runs, so a restart that changes them redirects the lambdas
        // too.
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { apply(m_from.lerp(m_to, value.toDouble())); });
        // The last step is applied exactly as m_to, so the finished state is exactly the target
        // set and not the final interpolated value.
        connect(m_animation, &QVariantAnimation::finished, this, [this] { apply(m_to); });
    }
    // The duration is set before every start, from kTransition in milliseconds via count().
    m_animation->setDuration(int(kTransition.count()));
    m_animation->start();
}

// m_applied must be updated on every step, because it becomes the start of the next transition.
// The palette and sheet are installed only when the application instance is a QApplication;
// otherwise the colours are only recorded and published. applied is emitted on every animation
// step, not only at the end.
void ThemeController::apply(const KnColors& colors) {
    m_applied = colors;
    KnColorsContext::set(colors);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(AppTheme::paletteFor(colors));
        app->setStyleSheet(AppTheme::styleSheetFor(colors));
    }
    emit applied();
}

} // namespace kn
