// kerbnote-companion-cli watch DIR: prints each result file the watcher
// reports, with the time of the report, until interrupted.
#include "cli_command.h"
#include "cli_result_files.h"
#include "util/log_redaction.h"
#include "watcher/results_watcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <chrono>

namespace {

using namespace kn;

// UTC with microseconds, so that the output can be set against a writer's clock.
QString timestamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
           QStringLiteral("%1Z").arg(micros % 1'000'000, 6, 10, QLatin1Char('0'));
}

constexpr const char* kUsage = "watch DIR";

int runWatch(const QStringList& arguments) {
    const cli::Options options = cli::parseOptions(arguments, {}, {});
    if (options.help && options.error.isEmpty())
        return cli::usage(kUsage);
    if (!options.error.isEmpty() || options.positional.size() != 1)
        return cli::usage(kUsage,
                          options.error.isEmpty() ? QStringLiteral("watch takes one folder") : options.error);
    const QString folder = options.positional.first();
    if (!QFileInfo(folder).isDir()) {
        cli::err(QStringLiteral("not a folder: %1").arg(folder));
        return 2;
    }
    ResultsWatcher watcher(folder);
    QObject::connect(&watcher, &ResultsWatcher::events, [](const LmuResultFileEvent& event) {
        // A tab in the name must not pass for the field separator.
        cli::out(timestamp() + QLatin1Char('\t') + escapeControlCharacters(event.file));
    });
    QObject::connect(&watcher, &ResultsWatcher::eventsLost, [](WatchLoss reason) {
        cli::out(timestamp() + QStringLiteral("\tchanges may have been missed (%1)").arg(toString(reason)));
    });
    watcher.start();
    if (!watcher.isRunning())
        return 2;
    return QCoreApplication::exec();
}

const cli::Registration registration({
    "watch",
    "watch DIR         print each race result file reported in DIR, with the time of the report",
    runWatch,
});

} // namespace
