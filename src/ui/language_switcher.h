#pragma once

#include <QWidget>
#include <functional>

namespace kn {

class LanguagePreference;
class PillSwitcher;

// Two segments, "English" and "Deutsch" (each language named in itself).
// The selected one is the chosen language, or the language the screen is
// shown in while nothing is chosen. Choosing the other stores it; there is no
// way back to following the system.
class LanguageSwitcher : public QWidget {
    Q_OBJECT
public:
    // `displayedLanguage` yields the language the screen is shown in ("en" or "de").
    LanguageSwitcher(LanguagePreference& preference, std::function<QString()> displayedLanguage,
                     QWidget* parent = nullptr);

    // "en" or "de".
    QString effectiveLanguage() const;
    PillSwitcher* pill() const { return m_pill; }

private:
    void rebuild();

    LanguagePreference& m_preference;
    std::function<QString()> m_displayedLanguage;
    PillSwitcher* m_pill;
};

} // namespace kn
