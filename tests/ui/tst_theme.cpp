#include "theme/app_theme.h"
#include "theme/app_typography.h"
#include "theme/color_scheme_source.h"
#include "theme/kn_colors.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace kn;
using namespace std::chrono_literals;

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void colourRoles() {
        QCOMPARE(KnColors::roleNames().size(), KnColors::kRoleCount);
        QCOMPARE(KnColors::roleNames().first(), QStringLiteral("background"));
        QCOMPARE(KnColors::roleNames().last(), QStringLiteral("scrim"));
        for (const KnColors& colors : {KnColors::light(), KnColors::dark()}) {
            for (int i = 0; i < KnColors::kRoleCount; ++i)
                QVERIFY2(colors.role(i).isValid(), qPrintable(KnColors::roleNames().at(i)));
            // The brand accent and the error red share one hue; the state colours are told apart.
            QCOMPARE(colors.accent.hslHue(), colors.error.hslHue());
            QVERIFY(colors.error.hslHue() < 15 || colors.error.hslHue() > 345);
            QVERIFY(colors.warning.hslHue() >= 30 && colors.warning.hslHue() <= 50);
            QVERIFY(colors.success.hslHue() >= 90 && colors.success.hslHue() <= 160);
        }
        QVERIFY(KnColors::light().background.lightnessF() > 0.8);
        QVERIFY(KnColors::dark().background.lightnessF() < 0.2);
        QVERIFY(!(KnColors::light() == KnColors::dark()));
    }

    void interpolation() {
        const KnColors light = KnColors::light();
        const KnColors dark = KnColors::dark();
        QVERIFY(light.lerp(dark, 0.0) == light);
        QVERIFY(light.lerp(dark, 1.0) == dark);
        const KnColors half = light.lerp(dark, 0.5);
        for (int i = 0; i < KnColors::kRoleCount; ++i) {
            const QColor a = light.role(i), b = dark.role(i), m = half.role(i);
            QVERIFY(qAbs(m.red() - (a.red() + b.red()) / 2) <= 1);
            QVERIFY(qAbs(m.alpha() - (a.alpha() + b.alpha()) / 2) <= 1);
        }
    }

    // The bundled families are there whatever the machine has installed.
    void bundledFonts() {
        QVERIFY(AppTypography::loadFonts());
        const QStringList families = QFontDatabase::families();
        QVERIFY(families.contains(QStringLiteral("Rajdhani")));
        QVERIFY(families.contains(QStringLiteral("Inter")));
        QCOMPARE(QFontInfo(AppTypography::headline()).family(), QStringLiteral("Rajdhani"));
        QCOMPARE(QFontInfo(AppTypography::body()).family(), QStringLiteral("Inter"));
        // Every letter as wide as any other (what fontconfig says of the face is not
        // always right: it calls some monospaced faces proportional).
        const QFontMetrics mono(AppTypography::monospace());
        QCOMPARE(mono.horizontalAdvance(QLatin1Char('i')), mono.horizontalAdvance(QLatin1Char('W')));
    }

    // The platform reports a theme change to every window; the setting is read again once.
    void systemSettingIsReadAgainOnThemeChange() {
        qputenv("KN_COLOR_SCHEME", "light");
        SystemColorSchemeSource source;
        QVERIFY(!source.prefersDark());
        QSignalSpy changed(&source, &ColorSchemeSource::changed);
        qputenv("KN_COLOR_SCHEME", "dark");
        QLabel first, second;
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&first, &themeChange);
        QCoreApplication::sendEvent(&second, &themeChange);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(source.prefersDark());
        QTest::qWait(20);
        QCOMPARE(changed.count(), 1);
        qunsetenv("KN_COLOR_SCHEME");
    }

    // The system's switch to dark moves every role over 200 ms, then lands on the dark set;
    // the palette and the one style sheet follow.
    void followsTheSystem() {
        FixedColorSchemeSource source(false);
        ThemeController theme(source);
        theme.applyNow();
        QVERIFY(theme.colors() == KnColors::light());
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), KnColors::light().background.rgba());
        QLabel label;
        label.setProperty("tone", QStringLiteral("error"));
        label.show();
        QCOMPARE(label.palette().color(QPalette::WindowText).rgba(), KnColors::light().error.rgba());

        QSignalSpy applied(&theme, &ThemeController::applied);
        QElapsedTimer clock;
        clock.start();
        source.setDark(true);
        QVERIFY(theme.isAnimating());
        QTRY_VERIFY(!theme.isAnimating());
        QVERIFY(clock.elapsed() >= 180);
        QVERIFY(applied.count() >= 3); // steps between, not a jump
        QVERIFY(theme.colors() == KnColors::dark());
        QVERIFY(theme.isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), KnColors::dark().background.rgba());
        QCOMPARE(label.palette().color(QPalette::WindowText).rgba(), KnColors::dark().error.rgba());
        QVERIFY(qApp->styleSheet().contains(KnColors::dark().accent.name(QColor::HexArgb)));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
