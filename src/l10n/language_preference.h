#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kn {

class PreferenceStore;

// The user's choice of interface language, kept in the preference store.
// Absent means the operating system's languages decide.
class LanguagePreference : public QObject {
    Q_OBJECT
public:
    static inline const QString kPreferenceKey = QStringLiteral("kerbnote_agent_locale");

    // Reads the stored choice; anything but "en" or "de" counts as none (and is
    // left in place until the user picks a language).
    static std::unique_ptr<LanguagePreference> load(PreferenceStore& store, QObject* parent = nullptr);

    // "en" or "de", or absent.
    const std::optional<QString>& locale() const { return m_locale; }

    // `language` is "en" or "de" (anything else is refused with std::invalid_argument).
    // The same value as now does nothing; otherwise the choice changes at once, is
    // written, and then changed() is emitted. A failing write propagates and
    // nobody is notified.
    void setLocale(const QString& language);

signals:
    void changed();

private:
    LanguagePreference(PreferenceStore& store, std::optional<QString> locale, QObject* parent);

    PreferenceStore& m_store;
    std::optional<QString> m_locale;
};

} // namespace kn
