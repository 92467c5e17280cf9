// kerbnote-companion-cli scan DIR --driver NAME [--user ID] [--json]
// A dry run of a backfill scan: what would be uploaded and why the rest would not.
#include "cli_command.h"
#include "cli_result_files.h"
#include "sync/sync_controller.h"
#include "util/memory_tuning.h"
#include "util/text.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <map>

#ifdef Q_OS_WIN
#include <io.h>
// These macros give Progress one spelling for the terminal test on Windows and on POSIX, where the
// C runtime names the calls differently.
#define KN_ISATTY _isatty
#define KN_FILENO _fileno
#else
#include <unistd.h>
#define KN_ISATTY isatty
#define KN_FILENO fileno
#endif

namespace kn::cli {

namespace {

constexpr const char* kUsage = "scan DIR --driver NAME [--user ID] [--json]";
// The notice about scanning only the newest files quotes this number, so it must stay tied to the
// controller's cap rather than to a count of its own.
constexpr qsizetype kScanCap = SyncController::kScanCap;
// Progress appears only once a scan has run a full second and is redrawn at most every 100 ms, so
// a short scan prints nothing and a long one does not flood stderr.
constexpr qint64 kProgressAfterMs = 1000;
constexpr qint64 kProgressEveryMs = 100;

// A row for track "Spa" with finish position 3 gives "x-R1.xml: would upload (Spa, P3)"; a missing
// track or position reads "unknown track" or "no position" instead.
QString wouldUploadLine(const QString& fileName, const LmuJournalRow& row) {
    const QString track = row.trackName.value_or(QStringLiteral("unknown track"));
    const QString position =
        row.finishPosition ? QStringLiteral("P%1").arg(*row.finishPosition) : QStringLiteral("no position");
    return QStringLiteral("%1: would upload (%2, %3)").arg(fileName, track, position);
}

// The detail is added in parentheses only when it is non-empty, so a bare reason stays "name: skip
// reason".
QString skipLine(const QString& fileName, SkipReason reason, const QString& detail) {
    QString line = QStringLiteral("%1: skip %2").arg(fileName, toString(reason));
    if (!detail.isEmpty())
        line += QStringLiteral(" (%1)").arg(detail);
    return line;
}

// Progress for a person watching a long scan; never in a pipe or a log. It
// uses carriage returns only, no escape sequence, so that every console shows
// it as meant (a Windows console without virtual-terminal processing, a
// "dumb" terminal, an editor's shell buffer).
class Progress {
public:
    // Whether stderr is a terminal is decided once here, and the clock starts here, so the
    // one-second delay counts from the creation of the object.
    explicit Progress(qsizetype total) : m_total(total), m_enabled(KN_ISATTY(KN_FILENO(stderr))) {
        m_clock.start();
    }
    void step(qsizetype done) {
        if (!m_enabled)
            return;
        const qint64 now = m_clock.elapsed();
        // At 950 ms nothing is shown; the first line comes at 1000 ms or later, and the next no
        // sooner than 100 ms after it, measured from m_lastShown.
        if (now < kProgressAfterMs || now - m_lastShown < kProgressEveryMs)
            return;
        m_lastShown = now;
        // The counts only grow, so each line covers the one before.
        const QString text =
            QStringLiteral("scanning %1/%2 files\u2026").arg(QString::number(done), QString::number(m_total));
        // The width is kept so that finish can cover exactly this many characters with spaces.
        m_shownWidth = text.size();
        const QByteArray bytes = '\r' + text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    void finish() {
        // When nothing was ever drawn (not a terminal, or a scan under a second), stderr is left
        // untouched.
        if (m_shownWidth == 0)
            return;
        // The closing carriage return leaves the cursor at column 0, so the next output starts on
        // a clean line.
        const QByteArray blank = '\r' + QByteArray(m_shownWidth, ' ') + '\r';
        std::fwrite(blank.constData(), 1, size_t(blank.size()), stderr);
        std::fflush(stderr);
    }

private:
    qsizetype m_total;
    bool m_enabled;
    qsizetype m_shownWidth = 0;
    qint64 m_lastShown = 0;
    QElapsedTimer m_clock;
};

int runScan(const QStringList& arguments) {
    Options options = parseOptions(arguments, {QStringLiteral("--driver"), QStringLiteral("--user")},
                                   {QStringLiteral("--json")});
    // This is read before the help check because it may set options.error; with such an error,
    // --help falls through to a usage message that names the problem.
    const std::optional<QString> driverOptionValue = driverOption(options);
    if (options.help && options.error.isEmpty())
        return usage(kUsage);
    // The checks run in order and only the first problem found is reported.
    QString problem = options.error;
    if (problem.isEmpty() && options.positional.size() != 1)
        problem = QStringLiteral("scan takes one folder");
    if (problem.isEmpty() && !driverOptionValue)
        problem = QStringLiteral("scan needs --driver NAME");
    if (!problem.isEmpty())
        return usage(kUsage, problem);
    const QDir dir(options.positional.first());
    if (!dir.exists()) {
        err(QStringLiteral("cannot read folder %1").arg(options.positional.first()));
        return 2;
    }
    const QString driverName = *driverOptionValue;
    const QString userId = options.values.value(QStringLiteral("--user"), QStringLiteral("local"));
    const bool json = options.flags.contains(QStringLiteral("--json"));

    keepFreedMemoryForReuse();
    QElapsedTimer clock;
    clock.start();
    qsizetype found = 0;
    QString listError;
    // `found` counts every matching file; when it exceeds the returned list, the list is the
    // shortened one that gets scanned.
    const std::optional<QStringList> listed =
        SyncController::listRaceResultFiles(dir.absolutePath(), &found, &listError);
    if (!listed) {
        err(QStringLiteral("cannot read folder %1: %2").arg(options.positional.first(), listError));
        return 2;
    }
    QList<QFileInfo> files;
    for (const QString& path : *listed)
        files.append(QFileInfo(path));
    // The notice goes to stderr, so stdout, including the JSON summary, holds only results.
    if (found > files.size())
        err(QStringLiteral("%1 race result files found, scanning the newest %2")
                .arg(QString::number(found), QString::number(kScanCap)));

    // The engine's own checks, with a session that is always usable and no backend.
    const auto controller = SyncController::forValidationOnly(
        [] { return AuthState::paired; }, [driverName]() -> std::optional<QString> { return driverName; },
        [userId]() -> std::optional<QString> { return userId; });
    // A std::map keeps the reasons ordered by their SkipReason value, so the summary lists them in
    // the same order on every run.
    std::map<SkipReason, qint64> skipCounts;
    qint64 rows = 0;
    Progress progress(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo& file = files.at(i);
        const SyncController::Validation verdict =
            QCoro::waitFor(controller->_parseAndValidate(file.absoluteFilePath()));
        if (verdict.row) {
            ++rows;
            if (!json)
                out(wouldUploadLine(file.fileName(), *verdict.row));
        } else {
            // A verdict without a row is taken to carry a skip, whose reason is counted here.
            ++skipCounts[verdict.skip->reason];
            QString detail = verdict.skip->detail.value_or(QString());
            // A name that is not valid UTF-8 was listed with replacement
            // characters, so it names no file: say why it cannot be read.
            if (verdict.skip->reason == SkipReason::unreadable && detail.isEmpty() &&
                file.fileName().contains(QChar::ReplacementCharacter) && !file.exists())
                detail = QStringLiteral("its name is not valid UTF-8; rename it to read it");
            if (!json)
                out(skipLine(file.fileName(), verdict.skip->reason, detail));
        }
        // i + 1 is the number of files already checked, for example 1 after the first one.
        progress.step(i + 1);
    }
    // The progress line is erased before the summary, so the summary is not printed over it.
    progress.finish();
    const qint64 elapsedMs = clock.elapsed();

    // In JSON mode there are no lines per file, only this single summary object.
    if (json) {
        Json counts = Json::object();
        for (const auto& [reason, count] : skipCounts)
            counts[toString(reason).toStdString()] = count;
        Json summary = Json::object();
        summary["totalFiles"] = qint64(files.size());
        summary["rows"] = rows;
        summary["skipCounts"] = std::move(counts);
        summary["elapsedMs"] = elapsedMs;
        out(QString::fromUtf8(jsonBytes(summary)));
        return 0;
    }
    QStringList perReason;
    qint64 skipped = 0;
    // `skipped` is the sum over all reasons, so rows plus skipped equals the number of files
    // scanned.
    for (const auto& [reason, count] : skipCounts) {
        perReason << QStringLiteral("%1 %2").arg(toString(reason), QString::number(count));
        skipped += count;
    }
    // For example: "files: 10, rows: 7, skipped: 3 (one entry per reason with its count), elapsed:
    // 42 ms".
    QString summary =
        QStringLiteral("files: %1, rows: %2, skipped: %3")
            .arg(QString::number(files.size()), QString::number(rows), QString::number(skipped));
    if (!perReason.isEmpty())
        summary += QStringLiteral(" (%1)").arg(perReason.join(QStringLiteral(", ")));
    summary += QStringLiteral(", elapsed: %1 ms").arg(elapsedMs);
    out(summary);
    return 0;
}

// This namespace-scope object carries the command's name, usage text and entry point.
const Registration registration({"scan", kUsage, runScan});

} // namespace

} // namespace kn::cli
