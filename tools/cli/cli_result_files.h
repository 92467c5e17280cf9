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

// What became of one result file in a dry run: a row that would be uploaded, or
// the skip reason (with the parser's message for parseError).
struct FileVerdict {
    std::optional<LmuJournalRow> row;
    std::optional<SkipReason> skip;
    QString detail;
};

// The per-file checks of the sync engine in its order, as far as a dry run can
// go: no session (the user id is given), nothing uploaded. `seenGuids` is the
// in-memory de-duplication of one run.
FileVerdict checkResultFile(const QString& path, const QString& userId,
                            const std::optional<QString>& driverName, const LmuResultParser& parser,
                            QSet<QString>& seenGuids);

} // namespace kn::cli
