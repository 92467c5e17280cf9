#pragma once

#include "dtos/lmu_journal_row.h"
#include "parser/lmu_result_parser.h"
#include "sync/skip_reason.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kn::cli {

// Result files larger than this are never read (50 MiB).
inline constexpr qint64 kResultFileSizeCap = 52'428'800;

// Options of a command: "--name value", "--name=value" and bare flags;
// "--help" or "-h" asks for the usage; "--" ends the options, so that what
// follows is taken as it stands (a file named "--x-R1.xml").
struct Options {
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;
    bool help = false;
    QString error; // set when the arguments do not fit
};
Options parseOptions(const QStringList& arguments, const QStringList& valueOptions,
                     const QStringList& flagOptions);

// The driver name given with --driver: absent when the option is left out;
// an empty or blank name sets `error`, since no race has a driver without a
// name and the parser would otherwise take the first driver it finds.
std::optional<QString> driverOption(Options& options);

// Prints "usage: kerbnote-companion-cli {usage}": on stdout when asked for
// with --help (and returns 0), else on stderr after `problem` (and returns 2).
int usage(const char* usageText, const QString& problem = {});

} // namespace kn::cli
