#include "theme/app_theme.h"
#include "theme/app_typography.h"
#include "theme/color_scheme_source.h"
#include "theme/kn_colors.h"
#include "ui/message_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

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

    // How the application's sheet draws the parts a user reported, in both themes.
    void drawing_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void drawing() {
        QFETCH(bool, dark);
        FixedColorSchemeSource source(dark);
        ThemeController theme(source);
        theme.applyNow();
        const KnColors c = dark ? KnColors::dark() : KnColors::light();
        QWidget host;
        host.resize(400, 300);
        auto* layout = new QVBoxLayout(&host);

        // A disabled danger button is drawn as disabled, not in full red.
        auto* erase = new QPushButton(QStringLiteral("Reset"), &host);
        erase->setProperty("variant", QStringLiteral("filled"));
        erase->setProperty("danger", true);
        erase->setEnabled(false);
        layout->addWidget(erase);
        // A filled button shows when it has the keyboard.
        auto* focused = new QPushButton(QStringLiteral("Pair"), &host);
        focused->setProperty("variant", QStringLiteral("filled"));
        layout->addWidget(focused);
        auto* messages = new MessageArea(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const QColor eraseFill = erase->grab().toImage().pixelColor(erase->width() / 2, 3);
        QCOMPARE(eraseFill.name(), c.surfaceRaised.name());

        focused->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->hasFocus());
        const QImage withFocus = focused->grab().toImage();
        focused->clearFocus();
        QTRY_VERIFY(!focused->hasFocus());
        QVERIFY(focused->grab().toImage() != withFocus);

        // The snack bar is a surface of the theme: dark in the dark theme.
        messages->showMessage(QStringLiteral("Saved"));
        QTRY_VERIFY(messages->isVisible());
        const QColor snack = messages->grab().toImage().pixelColor(messages->width() / 2, 3);
        QCOMPARE(snack.name(), c.surfaceAlt.name());
        const auto* snackText = messages->findChild<QLabel*>(QStringLiteral("snackText"));
        QVERIFY(contrastRatio(snackText->palette().color(QPalette::WindowText), c.surfaceAlt) >= 4.5);
    }

    // The tray menu: readable entries, a hovered entry of at least 4.5:1, and a
    // status line that looks disabled.
    void trayMenuColours() {
        for (const KnColors& c : {KnColors::light(), KnColors::dark()}) {
            const AppTheme::MenuColors menu = AppTheme::menuColorsFor(c);
            QVERIFY(contrastRatio(menu.text, menu.background) >= 4.5);
            QVERIFY(contrastRatio(menu.hoverText, menu.hoverBackground) >= 4.5);
            QVERIFY(menu.hoverBackground != menu.background);
            QVERIFY(contrastRatio(menu.disabledText, menu.background) <
                    contrastRatio(menu.text, menu.background));
        }
        QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white)), 21);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
