/*
 * Reads the player's name from UserData/player/Settings.JSON inside a game folder. locate reads
 * the file under a size cap and checks that it is UTF-8, then hands the bytes to
 * _nameFromSettings. That step parses the JSON and takes the DRIVER object's "Player Name", or
 * else its "Player Nick". The chosen name loses its control characters, is trimmed and is cut to
 * kMaxNameLength. Each way of failing maps to one LmuPlayerFailure value.
 */
#include "watcher/lmu_player_locator.h"

#include "util/bounded_file_read.h"
#include "util/enum_text.h"
#include "util/text.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

namespace kn {

QString toString(LmuPlayerFailure failure) {
    switch (failure) {
    case LmuPlayerFailure::settingsFileMissing:
        return enumText("LmuPlayerFailure", "settingsFileMissing");
    case LmuPlayerFailure::settingsFileUnreadable:
        return enumText("LmuPlayerFailure", "settingsFileUnreadable");
    case LmuPlayerFailure::settingsFileMalformed:
        return enumText("LmuPlayerFailure", "settingsFileMalformed");
    case LmuPlayerFailure::settingsFileNoName:
        return enumText("LmuPlayerFailure", "settingsFileNoName");
    }
    // Reached only for a value outside the enum, which then has empty text.
    return {};
}

QString LmuPlayerLocator::settingsFilePath(const QString& gameFolder) const {
    return joinPath(gameFolder,
                    {QStringLiteral("UserData"), QStringLiteral("player"), QStringLiteral("Settings.JSON")},
                    m_style);
}

QCoro::Task<LmuPlayerResult> LmuPlayerLocator::locate(QString gameFolder) const {
    const BoundedRead read = readBoundedRegularFile(settingsFilePath(gameFolder), kMaxSettingsBytes);
    if (const auto* failure = std::get_if<BoundedReadFailure>(&read)) {
        // A folder in the file's place is no settings file either; a pipe or
        // a device is there but cannot be read as one.
        const bool missing = failure->problem == BoundedReadProblem::missing ||
                             (failure->problem == BoundedReadProblem::notAFile &&
                              QFileInfo(settingsFilePath(gameFolder)).isDir());
        co_return LmuPlayerNotFound{missing ? LmuPlayerFailure::settingsFileMissing
                                            : LmuPlayerFailure::settingsFileUnreadable};
    }
    const QByteArray& bytes = std::get<QByteArray>(read);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoded text is not used: decoding only checks that the bytes are valid UTF-8 before the
    // JSON parser sees them.
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        co_return LmuPlayerNotFound{LmuPlayerFailure::settingsFileUnreadable};

    co_return _nameFromSettings(bytes);
}

LmuPlayerResult LmuPlayerLocator::_nameFromSettings(const QByteArray& utf8) {
    nlohmann::json document;
    try {
        // Parse errors throw nlohmann exceptions, which become settingsFileMalformed, and a top
        // level that is not an object is malformed too. A missing or non-object DRIVER means the
        // file is well formed but has no name.
        document = nlohmann::json::parse(utf8.cbegin(), utf8.cend());
    } catch (const nlohmann::json::exception&) {
        return LmuPlayerNotFound{LmuPlayerFailure::settingsFileMalformed};
    }
    if (!document.is_object())
        return LmuPlayerNotFound{LmuPlayerFailure::settingsFileMalformed};
    const auto driver = document.find("DRIVER");
    if (driver == document.end() || !driver->is_object())
        return LmuPlayerNotFound{LmuPlayerFailure::settingsFileNoName};

    // The nick is tried only when "Player Name" is absent, is not a string, or is blank after
    // trimming.
    std::optional<QString> candidate = _readNonEmptyString(*driver, "Player Name");
    if (!candidate)
        candidate = _readNonEmptyString(*driver, "Player Nick");
    if (!candidate)
        return LmuPlayerNotFound{LmuPlayerFailure::settingsFileNoName};
    // A name that cleans away to nothing does not fall back to the nick name.
    const std::optional<QString> name = _sanitise(*candidate);
    if (!name)
        return LmuPlayerNotFound{LmuPlayerFailure::settingsFileNoName};
    return LmuPlayerDetected{*name};
}

std::optional<QString> LmuPlayerLocator::_readNonEmptyString(const nlohmann::json& object, const char* key) {
    const auto value = object.find(key);
    if (value == object.end() || !value->is_string())
        return std::nullopt;
    // get_ref reads the stored string without converting it; fromStdString decodes it as UTF-8.
    const QString text = trimUnicode(QString::fromStdString(value->get_ref<const std::string&>()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> LmuPlayerLocator::_sanitise(const QString& name) {
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Drops C0 controls, DEL, the C1 range and the line and paragraph separators, so a tab
        // inside "Al<tab>ex" is removed and "Alex" remains.
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            continue;
        kept.append(c);
    }
    // Trims again because removing controls can bare white space at the ends: a newline followed
    // by " Bob" becomes " Bob", then "Bob".
    kept = trimUnicode(kept);
    if (kept.isEmpty())
        return std::nullopt;
    // cutUtf16 ends a cut before a surrogate pair instead of splitting it, so the name may end one
    // unit short of kMaxNameLength.
    return cutUtf16(kept, kMaxNameLength);
}

} // namespace kn
