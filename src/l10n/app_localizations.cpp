/*
 * Chooses and formats the interface texts. canonicalLanguageCode reduces any locale name to a
 * lower-case language code. resolveLanguage uses that code to choose between the user's choice,
 * the system's languages and the default. lookupAppLocalizations maps the code and platform to one
 * of four function-local static text sets. plural uses pluralFormFor to pick a text's form and
 * fills in the count.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_linux.h"

#include <QHash>
#include <algorithm>

namespace kn {

// Without a zero form, 0 falls through to other; negative counts also take other.
PluralForm pluralFormFor(qint64 count, bool hasZeroForm) {
    if (count == 0 && hasZeroForm)
        return PluralForm::zero;
    if (count == 1)
        return PluralForm::one;
    return PluralForm::other;
}

QString AppLocalizations::plural(qint64 count, const std::optional<QString>& zero, const QString& one,
                                 const QString& other) {
    switch (pluralFormFor(count, zero.has_value())) {
    case PluralForm::zero:
        return *zero;
    case PluralForm::one:
        return one;
    case PluralForm::other:
        break;
    }
    // Only the other form gets the count inserted, at every "{n}"; for example "{n} files" with 3
    // gives "3 files".
    QString text = other;
    return text.replace(QLatin1String("{n}"), QString::number(count));
}

QString canonicalLanguageCode(const QString& localeName) {
    // ISO 639 codes that were withdrawn in favour of new ones; systems still report some of them.
    static const QHash<QString, QString> deprecated{
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("tl"), QStringLiteral("fil")},
        {QStringLiteral("sh"), QStringLiteral("sr")}, {QStringLiteral("no"), QStringLiteral("nb")},
    };
    // Cuts at the first separator, so " en_US.UTF-8" gives "en" and "iw-IL" gives "iw", then "he";
    // empty input stays empty.
    QString language = localeName.trimmed();
    const auto cut = std::find_if(language.cbegin(), language.cend(),
                                  [](QChar c) { return c == u'-' || c == u'_' || c == u'.' || c == u'@'; });
    language.truncate(cut - language.cbegin());
    language = language.toLower();
    return deprecated.value(language, language);
}

const AppLocalizations& lookupAppLocalizations(const QString& localeName) {
#ifdef Q_OS_WIN
    // The platform is fixed at compile time; the two-argument overload lets texts for either
    // platform be requested.
    return lookupAppLocalizations(localeName, TextPlatform::windows);
#else
    return lookupAppLocalizations(localeName, TextPlatform::linuxDesktop);
#endif
}

const AppLocalizations& lookupAppLocalizations(const QString& localeName, TextPlatform platform) {
    // Function-local statics are built on first use and live until exit, so the returned
    // references stay valid.
    static const AppLocalizationsEn english;
    static const AppLocalizationsDe german;
    static const AppLocalizationsEnLinux englishLinux;
    static const AppLocalizationsDeLinux germanLinux;
    const bool windows = platform == TextPlatform::windows;
    const QString language = canonicalLanguageCode(localeName);
    // Casting one branch gives the conditional the common type AppLocalizations.
    if (language == QLatin1String("de"))
        return windows ? static_cast<const AppLocalizations&>(german) : germanLinux;
    if (language == QLatin1String("en"))
        return windows ? static_cast<const AppLocalizations&>(english) : englishLinux;
    // The message names the locale as given, not its canonical code.
    throw UnsupportedLocaleError(
        QStringLiteral("AppLocalizations has no texts for the locale \"%1\"; supported are de and en")
            .arg(localeName)
            .toStdString());
}

QStringList supportedLanguageCodes() {
    return {QStringLiteral("de"), QStringLiteral("en")};
}

QString resolveLanguage(const std::optional<QString>& chosen, const QStringList& systemLanguages) {
    const QStringList supported = supportedLanguageCodes();
    // An unsupported choice is ignored: "fr" with system languages ["en-GB", "de"] gives "en".
    if (chosen && supported.contains(canonicalLanguageCode(*chosen)))
        return canonicalLanguageCode(*chosen);
    // The supported locales carry no script or country, so the first system
    // language whose language code matches wins.
    for (const QString& system : systemLanguages) {
        const QString language = canonicalLanguageCode(system);
        if (supported.contains(language))
            return language;
    }
    // With no supported system language, or an empty list, this gives "de".
    return supported.first();
}

} // namespace kn
