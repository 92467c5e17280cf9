#include "theme/color_scheme_source.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

namespace kn {

SystemColorSchemeSource::SystemColorSchemeSource(QObject* parent)
    : ColorSchemeSource(parent), m_platformPalette(QGuiApplication::palette()) {
    m_dark = probe();
    if (qApp)
        qApp->installEventFilter(this);
}

bool SystemColorSchemeSource::probe() const {
    const QByteArray forced = qgetenv("KN_COLOR_SCHEME").trimmed().toLower();
    if (forced == "dark")
        return true;
    if (forced == "light")
        return false;
#if defined(Q_OS_WIN)
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant appsUseLight = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (appsUseLight.isValid())
        return appsUseLight.toInt() == 0;
#else
    if (qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return true;
#endif
    // The platform theme's window colour, read before our own palette replaced it.
    return m_platformPalette.color(QPalette::Window).lightnessF() < 0.5;
}

bool SystemColorSchemeSource::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the theme change once per window and widget:
    // one look at the setting after the burst is enough.
    if (event->type() == QEvent::ThemeChange && !m_recheckPending) {
        m_recheckPending = true;
        QTimer::singleShot(0, this, [this] {
            m_recheckPending = false;
            const bool dark = probe();
            if (dark != m_dark) {
                m_dark = dark;
                emit changed();
            }
        });
    }
    return ColorSchemeSource::eventFilter(watched, event);
}

} // namespace kn
