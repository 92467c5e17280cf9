/*
 * Binds a two-segment pill to the stored language preference: a click stores "en" or "de", and
 * each change of the preference re-selects the segment from the stored locale or, while none is
 * stored, from the displayed language.
 */
#include "ui/language_switcher.h"

#include "l10n/app_localizations.h"
#include "l10n/language_preference.h"
#include "ui/widgets.h"

#include <QHBoxLayout>

namespace kn {

LanguageSwitcher::LanguageSwitcher(LanguagePreference& preference, std::function<QString()> displayedLanguage,
                                   QWidget* parent)
    : QWidget(parent), m_preference(preference), m_displayedLanguage(std::move(displayedLanguage)),
      m_pill(new PillSwitcher(QStringLiteral("languageEnglish"), QStringLiteral("languageGerman"), this)) {
    setObjectName(QStringLiteral("languageSwitcher"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pill);
    // The labels name each language in itself, whatever the interface language.
    const AppLocalizations& any = lookupAppLocalizations(QStringLiteral("en"));
    m_pill->setLabels(any.languageEnglish(), any.languageGerman());
    m_pill->setMinimumWidth(200);
    connect(m_pill, &PillSwitcher::chosen, this, [this](int index) {
        // Segment 0 is English and segment 1 German, in the order of the keys given to the
        // PillSwitcher.
        m_preference.setLocale(index == 0 ? QStringLiteral("en") : QStringLiteral("de"));
    });
    connect(&m_preference, &LanguagePreference::changed, this, &LanguageSwitcher::rebuild);
    rebuild();
}

QString LanguageSwitcher::effectiveLanguage() const {
    const auto& chosen = m_preference.locale();
    // A stored locale wins; the displayed-language callback is asked only without one, and either
    // answer is normalised by canonicalLanguageCode.
    return canonicalLanguageCode(chosen ? *chosen : m_displayedLanguage());
}

void LanguageSwitcher::rebuild() {
    // Any code other than "de" selects the English segment.
    m_pill->setSelected(effectiveLanguage() == QLatin1String("de") ? 1 : 0);
}

} // namespace kn
