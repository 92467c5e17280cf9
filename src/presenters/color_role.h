#pragma once

namespace kn {

// The theme's colour roles, in the theme's order: a role's value is its index in KnColors.
// Presenters name a role; only the views turn it into a colour.
enum class ColorRole {
    background,
    surface,
    surfaceAlt,
    surfaceRaised,
    border,
    borderSubtle,
    textPrimary,
    textSecondary,
    textMuted,
    textFaint,
    accent,
    secondary,
    tertiary,
    error,
    warning,
    success,
    info,
    hoverOverlay,
    pressedOverlay,
    scrim,
};

// The role's name as the style sheet's selectors spell it ("textMuted").
const char* colorRoleName(ColorRole role);

} // namespace kn
