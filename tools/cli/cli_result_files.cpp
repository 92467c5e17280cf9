#include "cli_result_files.h"

#include "parser/result_file_reader.h"

#include <QFileInfo>

namespace kn::cli {

Options parseOptions(const QStringList& arguments, const QStringList& valueOptions,
                     const QStringList& flagOptions) {
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument == QLatin1String("--")) {
            options.positional << argument;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (flagOptions.contains(name) && equals < 0) {
            options.flags.insert(name);
        } else if (valueOptions.contains(name)) {
            if (equals >= 0) {
                options.values.insert(name, argument.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                options.values.insert(name, arguments.at(++i));
            } else {
                options.error = QStringLiteral("%1 needs a value").arg(name);
                return options;
            }
        } else {
            options.error = QStringLiteral("unknown option %1").arg(argument);
            return options;
        }
    }
    return options;
}

FileVerdict checkResultFile(const QString& path, const QString& userId,
                            const std::optional<QString>& driverName, const LmuResultParser& parser,
                            QSet<QString>& seenGuids) {
    auto skip = [](SkipReason reason, QString detail = {}) {
        return FileVerdict{std::nullopt, reason, std::move(detail)};
    };
    // Session state and user id: a dry run has no session; the user id is given.
    if (!driverName)
        return skip(SkipReason::noPlayerName);

    const QFileInfo info(path);
    if (!info.exists())
        return skip(SkipReason::unreadable);
    if (info.size() > kResultFileSizeCap)
        return skip(SkipReason::tooLarge);

    ResultFileRead read = readResultFile(path);
    auto* text = std::get_if<ResultFileText>(&read);
    if (!text)
        return skip(SkipReason::unreadable);

    LmuParseResult parsed = parser.parseUtf8(std::move(text->utf8), *driverName, userId);
    if (const auto* error = std::get_if<LmuParseError>(&parsed)) {
        if (error->message == QLatin1String(LmuResultParser::driverNotInRaceMessage))
            return skip(SkipReason::driverNameMismatch);
        return skip(SkipReason::parseError, error->message);
    }
    auto& success = std::get<LmuParseSuccess>(parsed);
    if (!success.isMultiplayer())
        return skip(SkipReason::nonMultiplayer);
    if (seenGuids.contains(success.row.lmuResultGuid))
        return skip(SkipReason::alreadySynced);
    seenGuids.insert(success.row.lmuResultGuid);
    return FileVerdict{std::move(success.row), std::nullopt, {}};
}

} // namespace kn::cli
