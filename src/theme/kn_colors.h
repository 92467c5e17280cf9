#pragma once

#include <QColor>
#include <QStringList>
#include <array>

namespace kn {

// The theme's twenty colour roles. Each theme (light, dark) has one value per
// role; widgets reach the active set through KnColorsContext::c().
struct KnColors {
    QColor background;     // window and canvas
    QColor surface;        // cards, dialogs, input fill, header cards
    QColor surfaceAlt;     // tab-switcher track, hint boxes, path box, chips, snack bars, progress track
    QColor surfaceRaised;  // selected tab segment, disabled filled button
    QColor border;         // card borders, dividers, input and outlined-button borders
    QColor borderSubtle;   // tab-switcher border, path box border, activity dividers
    QColor textPrimary;    // primary text
    QColor textSecondary;  // secondary text, section titles
    QColor textMuted;      // muted text and icons, zero counts
    QColor textFaint;      // faint text
    QColor accent;         // brand red: primary buttons, selected tab, work in progress
    QColor secondary;      // secondary accent
    QColor tertiary;       // tertiary accent
    QColor error;          // red: folder missing, nothing uploaded, detection failure, revoked
    QColor warning;        // amber: offline, partially uploaded, queued
    QColor success;        // green: uploaded, all caught up
    QColor info;           // information
    QColor hoverOverlay;   // drawn over a control under the pointer
    QColor pressedOverlay; // drawn over a pressed control
    QColor scrim;          // behind dialogs

    static constexpr int kRoleCount = 20;

    static KnColors light();
    static KnColors dark();

    // Role by index, in the order above; and the roles' names in that order.
    const QColor& role(int index) const;
    QColor& role(int index);
    static QStringList roleNames();

    // Each role moved linearly from this set towards `to` by `t` (0..1), alpha included.
    KnColors lerp(const KnColors& to, double t) const;

    bool operator==(const KnColors& other) const;
};

// `overlay` drawn over `base` (an opaque result): hover and pressed states.
QColor blendOver(const QColor& base, const QColor& overlay);
// `color` with the given opacity, for tinted tiles and boxes.
QColor withAlpha(const QColor& color, double alpha);

// The colours in effect: whatever the theme controller last applied
// (the light set before any theme is applied).
class KnColorsContext {
public:
    static const KnColors& c();
    static void set(const KnColors& colors);
};

} // namespace kn
