#pragma once

#include "watcher/lmu_paths.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace kn {

// Why the local driver's name could not be read.
enum class LmuPlayerFailure {
    settingsFileMissing,    // no profile settings file (or the Results folder is not below a game folder)
    settingsFileUnreadable, // larger than 4 MiB, unreadable, or not UTF-8
    settingsFileMalformed,  // not JSON, or not a JSON object at the top
    settingsFileNoName,     // no usable driver name in it
};

// "LmuPlayerFailure.settingsFileMissing"
QString toString(LmuPlayerFailure failure);

struct LmuPlayerDetected {
    QString name; // cleaned, 1 to 100 UTF-16 units
};

struct LmuPlayerNotFound {
    LmuPlayerFailure failure;
};

using LmuPlayerResult = std::variant<LmuPlayerDetected, LmuPlayerNotFound>;

// Reads the local driver's name from the game's profile settings
// ({game folder}\UserData\player\Settings.JSON), so that only that driver's
// races are taken. Stateless; one instance serves the whole program.
class LmuPlayerLocator {
public:
    static constexpr qint64 kMaxSettingsBytes = 4194304;
    static constexpr qsizetype kMaxNameLength = 100;

    explicit LmuPlayerLocator(PathStyle style = nativePathStyle()) : m_style(style) {}

    // `gameFolder` is the folder that holds UserData.
    QCoro::Task<LmuPlayerResult> locate(QString gameFolder) const;

    QString settingsFilePath(const QString& gameFolder) const;

    // The name in the settings file's text (valid UTF-8).
    static LmuPlayerResult _nameFromSettings(const QByteArray& utf8);
    // A JSON string under `key`, trimmed; absent when missing, not a string or blank.
    static std::optional<QString> _readNonEmptyString(const nlohmann::json& object, const char* key);
    // Without control characters and line or paragraph separators, trimmed and
    // cut to 100 UTF-16 units; absent when nothing is left.
    static std::optional<QString> _sanitise(const QString& name);

private:
    PathStyle m_style;
};

} // namespace kn
