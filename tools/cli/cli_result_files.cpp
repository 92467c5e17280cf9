/*
 * Parses the command-line options shared by the CLI commands and prints their usage. parseOptions
 * splits the arguments into positionals, flags, values, a help request and at most one error.
 * driverOption then checks --driver on the parsed result, and usage turns a help request or an
 * error into output and an exit code.
 */
#include "cli_result_files.h"

#include "cli_command.h"
#include "parser/result_file_reader.h"
#include "util/text.h"

#include <QFileInfo>

namespace kn::cli {

Options parseOptions(const QStringList& arguments, const QStringList& valueOptions,
                     const QStringList& flagOptions) {
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Everything after "--" is positional, even text that looks like an option.
        if (argument == QLatin1String("--")) {
            options.positional << arguments.mid(i + 1);
            break;
        }
        // Help can appear anywhere and does not stop parsing, so later errors are still found.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
            continue;
        }
        // Single-dash words other than -h are positional. For example, "-x" becomes a file name.
        if (!argument.startsWith(QLatin1String("--"))) {
            options.positional << argument;
            continue;
        }
        // For example, "--driver=Ann" gives the name "--driver" and the value "Ann".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        // A flag given with "=" is not taken as a flag; it must then be a value option, or it is
        // rejected as unknown.
        if (flagOptions.contains(name) && equals < 0) {
            options.flags.insert(name);
        } else if (valueOptions.contains(name)) {
            if (equals >= 0) {
                options.values.insert(name, argument.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                options.values.insert(name, arguments.at(++i));
            } else {
                // Stops at the first error, so later arguments are never examined.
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

std::optional<QString> driverOption(Options& options) {
    const auto value = options.values.constFind(QStringLiteral("--driver"));
    if (value == options.values.constEnd())
        return std::nullopt;
    // A value that is empty or only whitespace is an error, but any earlier error is kept. The
    // value is returned either way.
    if (trimUnicode(*value).isEmpty() && options.error.isEmpty())
        options.error = QStringLiteral("--driver needs a driver name");
    return *value;
}

// Prints to stdout with exit code 0 when there is no problem; otherwise prints the problem and
// then the usage line to stderr and returns 2.
int usage(const char* usageText, const QString& problem) {
    const QString line = QStringLiteral("usage: kerbnote-companion-cli ") + QLatin1String(usageText);
    if (problem.isEmpty()) {
        out(line);
        return 0;
    }
    err(problem);
    err(line);
    return 2;
}

} // namespace kn::cli
