// kerbnote-companion-cli status: what support needs to know about this
// computer's companion, read without changing anything: whether a session is
// stored (never the token), the Results folder, the offline queue, the synced
// races and the last lines of the diagnostic log.
#include "cli_command.h"
#include "platform/credential_store.h"
#include "platform/qt/settings_preference_store.h"
#include "sync/synced_guids_store.h"
#include "util/bounded_file_read.h"
#include "watcher/lmu_folder_locator.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace {

using namespace kn;
using cli::out;

// This is the number of log lines shown when --lines is not given.
constexpr qsizetype kDefaultLogLines = 20;
// Only the last 64 KiB are split into lines, so the log tail output stays small however large the
// log grows.
constexpr qint64 kLogTailBytes = 64 * 1024;
// This cap is passed to the bounded read; a file larger than this yields no log lines at all.
constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;
// The refresh token is read under this key, but only whether it is there is ever printed.
const QString kRefreshTokenKey = QStringLiteral("kerbnote_agent_refresh_token");

QString supportFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The test uses isDir, so a plain file at the path reads "missing".
QString existsText(const QString& path) {
    return QFileInfo(path).isDir() ? QStringLiteral("exists") : QStringLiteral("missing");
}

// Whether a companion of this user runs, from its instance lock (without taking it).
QString runningText() {
#if defined(Q_OS_WIN)
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    QLockFile lock(QDir(folder).filePath(QStringLiteral("kerbnote-companion.lock")));
    qint64 pid = 0;
    QString host;
    QString app;
    // getLockInfo reads the lock file without taking the lock; when there is no lock file or it
    // cannot be read, the answer is "no".
    if (!lock.getLockInfo(&pid, &host, &app))
        return QStringLiteral("no");
#if defined(Q_OS_LINUX)
    // On Linux, a pid with no /proc entry means the process is gone; on other platforms the pid is
    // reported without this check.
    if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
        return QStringLiteral("no (a lock of process %1 was left behind)").arg(pid);
#endif
    return QStringLiteral("yes (process %1)").arg(pid);
}

// Only *.json files in the queue subfolder are counted; a missing folder gives 0.
qsizetype queueEntries(const QString& support) {
    return QDir(QDir(support).filePath(QStringLiteral("queue")))
        .entryList({QStringLiteral("*.json")}, QDir::Files)
        .size();
}

// Both suffixes are counted together as a single "set aside" number.
qsizetype setAsideEntries(const QString& support) {
    return QDir(QDir(support).filePath(QStringLiteral("queue")))
        .entryList({QStringLiteral("*.corrupt"), QStringLiteral("*.mismatched")}, QDir::Files)
        .size();
}

// Counts the non-blank lines, so "a\n\nb\n" gives 2; a failed or oversized read also gives 0, the
// same as an empty store.
qsizetype syncedGuids(const QString& support) {
    const BoundedRead read = readBoundedRegularFile(
        QDir(support).filePath(QStringLiteral("synced_guids.txt")), SyncedGuidsStore::kMaxFileBytes);
    const auto* bytes = std::get_if<QByteArray>(&read);
    if (!bytes)
        return 0;
    qsizetype count = 0;
    for (const QByteArray& line : bytes->split('\n'))
        if (!line.trimmed().isEmpty())
            ++count;
    return count;
}

QStringList lastLogLines(const QString& path, qsizetype count) {
    // The log is rotated at a few megabytes; a larger file is not ours.
    const BoundedRead read = readBoundedRegularFile(path, kMaxLogBytes);
    const auto* bytes = std::get_if<QByteArray>(&read);
    if (!bytes)
        return {};
    // `cut` has to be decided on the whole file, before the read is trimmed to its tail.
    const bool cut = bytes->size() > kLogTailBytes;
    QStringList lines =
        QString::fromUtf8(bytes->right(kLogTailBytes)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // For a 100 KiB log, the tail starts partway through a line, so that first fragment is
    // dropped; a log of 64 KiB or less keeps its first line.
    if (cut && !lines.isEmpty())
        lines.removeFirst(); // cut in the middle
    // With 50 lines and count 20 this is mid(30); a count above 50 gives every line, and a count
    // of 0 gives none.
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

QCoro::Task<QString> sessionText() {
    // The unique_ptr owns the store for the whole coroutine, across the co_await below.
    const std::unique_ptr<CredentialStore> credentialStore = createCredentialStore();
    CredentialStore& store = *credentialStore;
    try {
        const std::optional<QString> token = co_await store.read(kRefreshTokenKey);
        // An empty token is reported as no session, the same as a missing one.
        co_return token && !token->isEmpty() ? QStringLiteral("yes") : QStringLiteral("no");
    } catch (const std::exception& error) {
        // A failure of the secure store becomes "unknown" with its message, rather than ending the
        // status command.
        co_return QStringLiteral("unknown (secure store: %1)").arg(QString::fromUtf8(error.what()));
    }
}

int status(const QStringList& arguments) {
    qsizetype lines = kDefaultLogLines;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--lines") && i + 1 < arguments.size())
            lines = arguments[++i].toLongLong(&ok);
        if (!ok || lines < 0) {
            cli::err(QStringLiteral("usage: kerbnote-companion-cli status [--lines N]"));
            return 2;
        }
    }
    const QString support = supportFolder();
    out(QStringLiteral("companion running: %1").arg(runningText()));
    // waitFor blocks until the keychain read finishes, so the output lines keep their order.
    out(QStringLiteral("session stored: %1").arg(QCoro::waitFor(sessionText())));

    const SettingsPreferenceStore preferences;
    const std::optional<QString> folder = preferences.readString(LmuFolderLocator::kPreferenceKey);
    // A remembered empty string is shown as "none remembered".
    if (folder && !folder->isEmpty())
        out(QStringLiteral("results folder: %1 (%2)").arg(*folder, existsText(*folder)));
    else
        out(QStringLiteral("results folder: none remembered"));

    out(QStringLiteral("support folder: %1 (%2)").arg(support, existsText(support)));
    QString queue = QStringLiteral("offline queue: %1 entries").arg(queueEntries(support));
    // The set-aside count is appended only when it is non-zero.
    if (const qsizetype aside = setAsideEntries(support))
        queue += QStringLiteral(", %1 set aside").arg(aside);
    out(queue);
    out(QStringLiteral("synced races: %1").arg(syncedGuids(support)));

    const QString log = QDir(support).filePath(QStringLiteral("kerbnote_companion.log"));
    const QStringList tail = lastLogLines(log, lines);
    // The count is the number of lines actually found, which may be fewer than were asked for.
    out(QStringLiteral("diagnostic log: %1 (last %2 lines)").arg(log, QString::number(tail.size())));
    for (const QString& line : tail)
        out(QStringLiteral("  ") + line);
    return 0;
}

const cli::Registration registration{{"status",
                                      "status [--lines N]                                  # "
                                      "session, folder, queue, synced races, last log lines",
                                      status}};

} // namespace
