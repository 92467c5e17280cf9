/*
 * Keeps the user's interface language in a PreferenceStore. load() reads the stored value once and
 * drops any unsupported value. setLocale() validates a new choice, stores it and announces it.
 */
#include "l10n/language_preference.h"

#include "platform/preference_store.h"

#include <stdexcept>

namespace kn {

namespace {
// This is an exact, case-sensitive match, so values such as "EN" or "de-DE" count as unsupported
// and read as no choice.
bool isSupported(const QString& language) {
    return language == QLatin1String("en") || language == QLatin1String("de");
}
} // namespace

LanguagePreference::LanguagePreference(PreferenceStore& store, std::optional<QString> locale, QObject* parent)
    : QObject(parent), m_store(store), m_locale(std::move(locale)) {}

std::unique_ptr<LanguagePreference> LanguagePreference::load(PreferenceStore& store, QObject* parent) {
    std::optional<QString> stored = store.readString(kPreferenceKey);
    if (stored && !isSupported(*stored))
        stored.reset();
    return std::unique_ptr<LanguagePreference>(new LanguagePreference(store, std::move(stored), parent));
}

void LanguagePreference::setLocale(const QString& language) {
    if (!isSupported(language))
        throw std::invalid_argument("LanguagePreference::setLocale takes \"en\" or \"de\"");
    // Comparing an absent optional with a string gives false, so the first choice is always
    // written and announced.
    if (m_locale == language)
        return;
    m_locale = language;
    m_store.writeString(kPreferenceKey, language);
    emit changed();
}

} // namespace kn
