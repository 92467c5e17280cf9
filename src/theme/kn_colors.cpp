/*
 * Holds the light and dark colour sets, index access to their twenty roles, a per-role blend used
 * for theme transitions, and a process-wide current set. role(i) maps an index onto a field
 * through a pointer table in field order, and lerp and operator== loop over it. Adding a role
 * therefore means changing the struct, that table, roleNames and kRoleCount together.
 * KnColorsContext reads and writes one global that starts as the light set.
 */
#include "theme/kn_colors.h"

#include <algorithm>

namespace kn {

namespace {

// Alpha defaults to fully opaque. QColor takes it as a float from 0 to 1.
QColor rgba(int r, int g, int b, double a = 1.0) {
    QColor color(r, g, b);
    color.setAlphaF(float(a));
    return color;
}

// Brand red and the error red share one hue; only lightness and saturation differ.
constexpr int kBrandHue = 2;

// Initialised to the light set, so c() returns usable colours before any theme is applied.
KnColors g_current = KnColors::light();

} // namespace

KnColors KnColors::light() {
    KnColors c;
    c.background = rgba(0xF4, 0xF5, 0xF7);
    c.surface = rgba(0xFF, 0xFF, 0xFF);
    c.surfaceAlt = rgba(0xEC, 0xEE, 0xF1);
    c.surfaceRaised = rgba(0xFF, 0xFF, 0xFF);
    c.border = rgba(0xD6, 0xDA, 0xE0);
    c.borderSubtle = rgba(0xE4, 0xE7, 0xEB);
    c.textPrimary = rgba(0x14, 0x17, 0x1C);
    c.textSecondary = rgba(0x47, 0x4F, 0x5C);
    c.textMuted = rgba(0x76, 0x7E, 0x8B);
    c.textFaint = rgba(0xA6, 0xAC, 0xB6);
    // fromHsl takes hue in degrees and saturation and lightness on 0 to 255. Lightness 112 here
    // (about 0.44) becomes 148 (about 0.58) in the dark set, so the accent is lighter on dark
    // backgrounds. The error red drops saturation to 220 and lightness to 100.
    c.accent = QColor::fromHsl(kBrandHue, 255, 112);
    c.secondary = rgba(0x33, 0x44, 0x58);
    c.tertiary = rgba(0x0E, 0x9F, 0x9E);
    c.error = QColor::fromHsl(kBrandHue, 220, 100);
    c.warning = rgba(0xC9, 0x7A, 0x00);
    c.success = rgba(0x1A, 0x93, 0x4E);
    c.info = rgba(0x27, 0x74, 0xCF);
    // Both overlays are the primary text colour at 6% and 12% opacity, meant to be combined with a
    // base through blendOver.
    c.hoverOverlay = rgba(0x14, 0x17, 0x1C, 0.06);
    c.pressedOverlay = rgba(0x14, 0x17, 0x1C, 0.12);
    c.scrim = rgba(0x00, 0x00, 0x00, 0.45);
    return c;
}

KnColors KnColors::dark() {
    KnColors c;
    c.background = rgba(0x0E, 0x10, 0x14);
    c.surface = rgba(0x17, 0x1A, 0x20);
    c.surfaceAlt = rgba(0x1E, 0x22, 0x2A);
    c.surfaceRaised = rgba(0x2B, 0x30, 0x3A);
    c.border = rgba(0x2F, 0x35, 0x3F);
    c.borderSubtle = rgba(0x25, 0x2A, 0x33);
    c.textPrimary = rgba(0xF1, 0xF3, 0xF6);
    c.textSecondary = rgba(0xB3, 0xBA, 0xC5);
    c.textMuted = rgba(0x80, 0x89, 0x97);
    c.textFaint = rgba(0x58, 0x60, 0x6C);
    c.accent = QColor::fromHsl(kBrandHue, 255, 148);
    c.secondary = rgba(0x93, 0xA6, 0xC0);
    c.tertiary = rgba(0x2D, 0xD4, 0xBF);
    c.error = QColor::fromHsl(kBrandHue, 240, 156);
    c.warning = rgba(0xF2, 0xA5, 0x2A);
    c.success = rgba(0x3C, 0xC7, 0x77);
    c.info = rgba(0x5A, 0xA2, 0xF0);
    c.hoverOverlay = rgba(0xFF, 0xFF, 0xFF, 0.06);
    c.pressedOverlay = rgba(0xFF, 0xFF, 0xFF, 0.12);
    c.scrim = rgba(0x00, 0x00, 0x00, 0.60);
    return c;
}

const QColor& KnColors::role(int index) const {
    // The table is rebuilt on each call, in the same order as roleNames. at() throws
    // std::out_of_range for any index outside 0 to 19; a negative index converts to a huge size_t
    // and throws too.
    const std::array<const QColor*, kRoleCount> roles{
        &background,    &surface,   &surfaceAlt, &surfaceRaised, &border,         &borderSubtle, &textPrimary,
        &textSecondary, &textMuted, &textFaint,  &accent,        &secondary,      &tertiary,     &error,
        &warning,       &success,   &info,       &hoverOverlay,  &pressedOverlay, &scrim};
    return *roles.at(std::size_t(index));
}

QColor& KnColors::role(int index) {
    // Reuses the const table. The const_cast is sound because this overload only runs on a
    // non-const object.
    return const_cast<QColor&>(static_cast<const KnColors*>(this)->role(index));
}

QStringList KnColors::roleNames() {
    return {QStringLiteral("background"),     QStringLiteral("surface"),       QStringLiteral("surfaceAlt"),
            QStringLiteral("surfaceRaised"),  QStringLiteral("border"),        QStringLiteral("borderSubtle"),
            QStringLiteral("textPrimary"),    QStringLiteral("textSecondary"), QStringLiteral("textMuted"),
            QStringLiteral("textFaint"),      QStringLiteral("accent"),        QStringLiteral("secondary"),
            QStringLiteral("tertiary"),       QStringLiteral("error"),         QStringLiteral("warning"),
            QStringLiteral("success"),        QStringLiteral("info"),          QStringLiteral("hoverOverlay"),
            QStringLiteral("pressedOverlay"), QStringLiteral("scrim")};
}

KnColors KnColors::lerp(const KnColors& to, double t) const {
    // A t below 0 gives this set unchanged and a t above 1 gives `to`.
    t = std::clamp(t, 0.0, 1.0);
    KnColors result;
    for (int i = 0; i < kRoleCount; ++i) {
        // Both sides are read as RGB, so roles defined in HSL blend channel by channel rather than
        // around the hue. For example, at t = 0.5 a channel going from 1.0 to 0.0 becomes 0.5. The
        // result is always in RGB spec.
        const QColor a = role(i).toRgb();
        const QColor b = to.role(i).toRgb();
        auto mix = [t](float x, float y) { return x + float(t) * (y - x); };
        result.role(i) = QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                                          mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
    }
    return result;
}

bool KnColors::operator==(const KnColors& other) const {
    for (int i = 0; i < kRoleCount; ++i) {
        // Compares packed 8-bit ARGB values. Colour spec and sub-8-bit float differences do not
        // count, so an HSL-built colour equals its RGB twin.
        if (role(i).rgba() != other.role(i).rgba())
            return false;
    }
    return true;
}

// Source-over blending using only the overlay's alpha, with an opaque result whatever the base's
// alpha. Example: light hoverOverlay over white gives red = 1 + 0.06 × (0.078 − 1) ≈ 0.945, about
// 0xF1.
QColor blendOver(const QColor& base, const QColor& overlay) {
    const float a = overlay.alphaF();
    auto mix = [a](float under, float over) { return under + a * (over - under); };
    return QColor::fromRgbF(mix(base.redF(), overlay.redF()), mix(base.greenF(), overlay.greenF()),
                            mix(base.blueF(), overlay.blueF()), 1.0f);
}

// A copy with only the alpha replaced; the colour's spec is kept.
QColor withAlpha(const QColor& color, double alpha) {
    QColor result = color;
    result.setAlphaF(float(alpha));
    return result;
}

// The returned reference stays valid, but its contents change on each set(). A caller holding it
// sees later values, and no lock guards the global.
const KnColors& KnColorsContext::c() {
    return g_current;
}

void KnColorsContext::set(const KnColors& colors) {
    g_current = colors;
}

} // namespace kn
