#pragma once

#include <QString>
#include <optional>

namespace kn {

// The per-user key-value preference store (the registry on Windows, an ini
// file on Linux). Values are strings.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // Absent when the key holds nothing.
    virtual std::optional<QString> readString(const QString& key) const = 0;
    virtual void writeString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace kn
