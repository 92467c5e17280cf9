// kerbnote-companion-cli parse FILE [--driver NAME] [--user ID]
// Prints the parser's verdict on one result file as one line of JSON.
#include "cli_command.h"
#include "cli_result_files.h"
#include "parser/result_file_reader.h"

#include <QFileInfo>

namespace kn::cli {

namespace {

// The same text serves both the command list entry and the usage message.
constexpr const char* kUsage = "parse FILE [--driver NAME] [--user ID]";

int runParse(const QStringList& arguments) {
    Options options = parseOptions(arguments, {QStringLiteral("--driver"), QStringLiteral("--user")}, {});
    // Called before the help check so that a blank --driver value sets the error. For example,
    // "--help --driver ''" then prints the error, not plain usage.
    const std::optional<QString> driverName = driverOption(options);
    if (options.help && options.error.isEmpty())
        return usage(kUsage);
    if (!options.error.isEmpty() || options.positional.size() != 1)
        return usage(kUsage,
                     options.error.isEmpty() ? QStringLiteral("parse takes one file") : options.error);
    const QString path = options.positional.first();
    // Without --user, the parse is attributed to "local".
    const QString userId = options.values.value(QStringLiteral("--user"), QStringLiteral("local"));

    // Files the sync engine would refuse for their size are not read either.
    const QFileInfo info(path);
    // Only an existing regular file is measured. A missing path falls through to readResultFile,
    // which reports its own error.
    if (info.exists() && info.isFile() && info.size() > kResultFileSizeCap) {
        err(QStringLiteral("cannot read %1: %2 bytes exceeds the %3 byte cap")
                .arg(path, QString::number(info.size()), QString::number(kResultFileSizeCap)));
        return 2;
    }
    ResultFileRead read = readResultFile(path);
    if (const auto* failure = std::get_if<ResultFileReadError>(&read)) {
        err(QStringLiteral("cannot read %1: %2").arg(path, failure->message));
        return 2;
    }

    // Moves the text into the parser instead of copying it. An absent --driver becomes an empty
    // name.
    const LmuParseResult result = LmuResultParser().parseUtf8(std::move(std::get<ResultFileText>(read).utf8),
                                                              driverName.value_or(QString()), userId);
    Json line = Json::object();
    if (const auto* success = std::get_if<LmuParseSuccess>(&result)) {
        line["ok"] = true;
        // Writes JSON null when the parse found no setting, so the key is always present.
        line["setting"] = success->setting ? Json(jsonUtf8(*success->setting)) : Json(nullptr);
        line["multiplayer"] = success->isMultiplayer();
        line["row"] = success->row.toInsertJson();
    } else {
        line["ok"] = false;
        line["error"] = jsonUtf8(std::get<LmuParseError>(result).message);
    }
    out(QString::fromUtf8(jsonBytes(line)));
    return 0;
}

const Registration registration({"parse", kUsage, runParse});

} // namespace

} // namespace kn::cli
