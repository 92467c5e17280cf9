/*
 * Builds the program's text styles. loadFonts registers the bundled font files from the
 * compiled-in resource once and caches whether all of them loaded. The QFont getters only name a
 * family, so until those files are registered Qt matches some other installed face. build() writes
 * style sheet rules that repeat the getters' pixel sizes and weights for labels chosen by their
 * textStyle property; the two lists are kept in step by hand.
 */
#include "theme/app_typography.h"

#include "theme/kn_colors.h"

#include <QFontDatabase>
#include <QStringList>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the call sits in this free function
// outside kn.
static void initUiResources() {
    Q_INIT_RESOURCE(kerbnote_ui);
}

namespace kn {

bool AppTypography::loadFonts() {
    // A function-local static runs the lambda once, and thread-safely, on the first call. Every
    // later call returns the cached result, including a false one, so a failed load is never
    // retried.
    static const bool loaded = [] {
        initUiResources();
        const QStringList files{
            QStringLiteral(":/fonts/Rajdhani-SemiBold.ttf"), QStringLiteral(":/fonts/Rajdhani-Bold.ttf"),
            QStringLiteral(":/fonts/Inter-Regular.ttf"), QStringLiteral(":/fonts/Inter-Medium.ttf"),
            QStringLiteral(":/fonts/Inter-SemiBold.ttf")};
        bool all = true;
        for (const QString& file : files)
            all = QFontDatabase::addApplicationFont(file) >= 0 && all;
        return all;
    }();
    return loaded;
}

namespace {
// Sizes are set in pixels so they equal the px values in build().
QFont font(const QString& family, int pixelSize, QFont::Weight weight) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}
} // namespace

QFont AppTypography::display() {
    return font(kDisplayFamily, 34, QFont::Bold);
}
QFont AppTypography::headline() {
    return font(kDisplayFamily, 24, QFont::DemiBold);
}
QFont AppTypography::title() {
    return font(kBodyFamily, 15, QFont::DemiBold);
}
QFont AppTypography::body() {
    return font(kBodyFamily, 13, QFont::Normal);
}
QFont AppTypography::label() {
    return font(kBodyFamily, 12, QFont::Medium);
}
QFont AppTypography::caption() {
    return font(kBodyFamily, 11, QFont::Normal);
}
QFont AppTypography::monospace() {
    // The family is whatever the platform reports as its fixed-width font; only the size is
    // overridden, and build() reuses that family for the "mono" rule.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    return f;
}

QString AppTypography::build(const KnColors& c) {
    // %1 is the display family, %2 the body family, %3 to %5 the primary, secondary and muted text
    // colours, and %6 the monospace family. Weights 700, 600 and 500 match Bold, DemiBold and
    // Medium. "eyebrow" and "sectionTitle" have no QFont getter.
    const QString mono = monospace().family();
    return QStringLiteral(R"(
QLabel[textStyle="display"] { font-family: "%1"; font-size: 34px; font-weight: 700; color: %3; }
QLabel[textStyle="headline"] { font-family: "%1"; font-size: 24px; font-weight: 600; color: %3; }
QLabel[textStyle="title"] { font-family: "%2"; font-size: 15px; font-weight: 600; color: %3; }
QLabel[textStyle="body"] { font-family: "%2"; font-size: 13px; color: %4; }
QLabel[textStyle="label"] { font-family: "%2"; font-size: 12px; font-weight: 500; color: %4; }
QLabel[textStyle="caption"] { font-family: "%2"; font-size: 11px; color: %5; }
QLabel[textStyle="eyebrow"] { font-family: "%2"; font-size: 11px; font-weight: 600; letter-spacing: 2px; color: %4; }
QLabel[textStyle="sectionTitle"] { font-family: "%2"; font-size: 11px; font-weight: 600; letter-spacing: 1.5px; color: %4; }
QLabel[textStyle="mono"] { font-family: "%6"; font-size: 12px; color: %3; }
)")
        .arg(kDisplayFamily, kBodyFamily, c.textPrimary.name(), c.textSecondary.name(), c.textMuted.name(),
             mono);
}

} // namespace kn
