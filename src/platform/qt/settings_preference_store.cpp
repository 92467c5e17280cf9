#include "platform/qt/settings_preference_store.h"

namespace kn {

SettingsPreferenceStore::SettingsPreferenceStore() : m_settings(std::make_unique<QSettings>()) {}

SettingsPreferenceStore::SettingsPreferenceStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

std::optional<QString> SettingsPreferenceStore::readString(const QString& key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsPreferenceStore::writeString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    // Written at once, so that a crash right after a folder pick keeps the pick.
    m_settings->sync();
}

void SettingsPreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace kn
