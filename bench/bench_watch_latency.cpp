// Latency of the results watcher: from the moment a result file is closed to
// the watcher's report, with the debounce the program uses (500 ms).
//
// A writer thread plays the game: for each file it opens a new *R1.xml in a
// temporary folder, writes it in several steps with pauses, closes it, and
// waits for the report before the next file. The watcher runs on the main
// thread's event loop, as in the program.
//
// Usage: bench_watch_latency [--files N] [--writes N] [--pause-ms N] [--bytes N]

#include "watcher/results_watcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Defaults: 20 files, each written as five 16 KiB chunks 20 ms apart.
struct Options {
    int files = 20;
    int writes = 5;
    int pauseMs = 20;
    int bytesPerWrite = 16 * 1024;
};

// Reads name/value pairs from index 1 on (index 0 is the program). Unknown names are skipped, a
// value that is not a number becomes 0 through toInt, and a trailing name with no value is
// ignored: "--files 3 --bytes" sets files to 3 and keeps 16 KiB.
Options parse(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments.at(i);
        const int value = arguments.at(i + 1).toInt();
        if (name == QLatin1String("--files"))
            options.files = value;
        else if (name == QLatin1String("--writes"))
            options.writes = value;
        else if (name == QLatin1String("--pause-ms"))
            options.pauseMs = value;
        else if (name == QLatin1String("--bytes"))
            options.bytesPerWrite = value;
    }
    return options;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    std::mutex mutex;
    std::condition_variable reportedOne;
    // Indexed by file number and shared by both threads under the mutex. done marks a file whose
    // first report has arrived.
    std::vector<Clock::time_point> closed(size_t(options.files));
    std::vector<Clock::time_point> reported(size_t(options.files));
    std::vector<bool> done(size_t(options.files), false);
    int reports = 0;
    int unexpected = 0;
    // Each index gets its own *R1.xml name, so a report can be traced back to exactly one file.
    const auto fileName = [&](int i) {
        return dir.filePath(QStringLiteral("2024_05_01_%1_00_00-00R1.xml").arg(i));
    };

    kn::ResultsWatcher watcher(dir.path());
    // Runs on the main thread's event loop. A second report for a file already done, or a report
    // for a name outside the list, counts as unexpected and is not timed. The loop quits once
    // every file has one report.
    QObject::connect(&watcher, &kn::ResultsWatcher::events, [&](const kn::LmuResultFileEvent& event) {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex);
        for (int i = 0; i < options.files; ++i) {
            if (fileName(i) != event.file)
                continue;
            if (done[size_t(i)]) {
                ++unexpected;
                return;
            }
            reported[size_t(i)] = now;
            done[size_t(i)] = true;
            ++reports;
            // Wakes the writer, which is waiting for this file's report before it starts the next
            // one.
            reportedOne.notify_all();
            if (reports == options.files)
                QCoreApplication::quit();
            return;
        }
        ++unexpected;
    });
    watcher.start();

    // Each chunk is flushed so the file visibly grows while the watcher's debounce runs. There is
    // no pause after the last write, so the close comes right after it.
    std::thread writer([&] {
        const QByteArray chunk(options.bytesPerWrite, 'x');
        for (int i = 0; i < options.files; ++i) {
            QFile file(fileName(i));
            if (!file.open(QIODevice::WriteOnly))
                std::abort();
            for (int w = 0; w < options.writes; ++w) {
                file.write(chunk);
                file.flush();
                if (w + 1 < options.writes)
                    std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
            }
            file.close();
            // The close time is taken before the lock is acquired, so time spent waiting for the
            // lock is not counted as latency.
            const Clock::time_point closedAt = Clock::now();
            std::unique_lock lock(mutex);
            closed[size_t(i)] = closedAt;
            // The predicate is rechecked under the lock, so a report that lands before the wait
            // starts still counts. After 10 s the exit is queued onto qApp's thread, which ends
            // exec with status 1.
            if (!reportedOne.wait_for(lock, std::chrono::seconds(10), [&] { return done[size_t(i)]; })) {
                std::fprintf(stderr, "no report for file %d within 10 s\n", i);
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); });
                return;
            }
            lock.unlock();
            // This gap of 100 ms after a report, with the lock released, keeps one file's events
            // apart from the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const int status = app.exec();
    // On success every file has been reported, so the writer has passed its last wait and the join
    // returns.
    writer.join();
    if (status != 0)
        return status;

    std::vector<double> latencies;
    for (int i = 0; i < options.files; ++i)
        latencies.push_back(milliseconds(reported[size_t(i)] - closed[size_t(i)]));
    std::printf("file  latency (ms)\n");
    for (int i = 0; i < options.files; ++i)
        std::printf("%4d  %8.2f\n", i, latencies[size_t(i)]);
    std::sort(latencies.begin(), latencies.end());
    const size_t n = latencies.size();
    // For an odd count this takes the middle value; for an even count it averages the two middle
    // values. With 20 files that means indices 9 and 10.
    const double median = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    std::printf("files %zu, %d writes of %d bytes %d ms apart each, debounce %lld ms\n", n, options.writes,
                options.bytesPerWrite, options.pauseMs, qint64(kn::ResultsWatcher::kDebounce.count()));
    std::printf("median %.2f ms, worst %.2f ms, best %.2f ms, extra reports %d\n", median, latencies.back(),
                latencies.front(), unexpected);
    return 0;
}
