#pragma once

#include "platform/preference_store.h"

#include <QSettings>
#include <memory>

namespace kn {

// Preferences kept by QSettings: the application's own per-user settings, or
// an ini file named by the caller (tests, tools).
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore();
    explicit SettingsPreferenceStore(const QString& iniFile);

    std::optional<QString> readString(const QString& key) const override;
    void writeString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace kn
