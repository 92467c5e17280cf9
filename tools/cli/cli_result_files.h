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

// Options of a command: "--name value", "--name=value" and bare flags.
struct Options {
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;
    QString error; // set when the arguments do not fit
};
Options parseOptions(const QStringList& arguments, const QStringList& valueOptions,
                     const QStringList& flagOptions);

} // namespace kn::cli
