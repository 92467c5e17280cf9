// Throughput of reading and parsing result files held in memory.
// Usage: bench_result_parser [rounds] [files...]
//   Without files it takes every .xml file of KN_REAL_RESULTS_DIR
//   (default ../shared/fixtures/real-results, run from the source root).
// For each stage it prints the median over the rounds of one pass over all files,
// in milliseconds and MB/s of file bytes:
//   copy         a copy of every file's bytes: the floor of any reader
//   decode       decodeResultFileBytes (UTF-8 check, Windows-1252 repair)
//   scan         the streaming XML scanner alone, over the whole document
//   parse-first  LmuResultParser::parseUtf8 with no driver name (the first driver)
//   parse-miss   the same with a name that is in no race (every file parsed whole)
//   read+parse   decode, then parse-miss: what a scan does with each file
//   +root-walk   the same with the separate walk to the root's end that the
//                reader made before the parser's own walk stopped there
//                (the walk, the cut, then the same decode and parse)
// and the ratio of the last two.
#include "parser/lmu_result_parser.h"
#include "parser/result_file_reader.h"
#include "parser/xml_outline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The reader's former walk: the whole root element, token by token, for its end.
std::optional<std::size_t> rootEnd(std::string_view text) {
    const kn::xml_outline::Prolog prolog = kn::xml_outline::scanProlog(text);
    if (!prolog.root)
        return std::nullopt;
    kn::xml_outline::Scanner scanner(text, prolog.root->start);
    for (;;) {
        switch (scanner.next()) {
        case kn::xml_outline::Scanner::Token::end:
            return scanner.position();
        case kn::xml_outline::Scanner::Token::error:
            return std::nullopt;
        default:
            break;
        }
    }
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianMs(int rounds, const std::function<void()>& pass) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        pass();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.*=false"));
    QStringList arguments = app.arguments().mid(1);
    int rounds = 15;
    if (!arguments.isEmpty() && arguments.first().toInt() > 0)
        rounds = arguments.takeFirst().toInt();
    if (arguments.isEmpty()) {
        QString dir = qEnvironmentVariable("KN_REAL_RESULTS_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral("../shared/fixtures/real-results");
        for (const QFileInfo& info :
             QDir(dir).entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name))
            arguments << info.absoluteFilePath();
    }
    std::vector<QByteArray> raw;
    qint64 totalBytes = 0;
    for (const QString& path : arguments) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        raw.push_back(file.readAll());
        totalBytes += raw.back().size();
    }
    if (raw.empty()) {
        std::fprintf(stderr, "no files (give files or set KN_REAL_RESULTS_DIR)\n");
        return 2;
    }
    std::vector<QByteArray> decoded;
    for (const QByteArray& bytes : raw)
        decoded.push_back(kn::decodeResultFileBytes(bytes));

    const kn::LmuResultParser parser;
    std::size_t sink = 0;
    auto report = [&](const char* stage, double ms) {
        std::printf("%-12s %9.2f ms  %8.1f MB/s\n", stage, ms, double(totalBytes) / 1e6 / (ms / 1e3));
    };
    std::printf("%zu files, %.1f MB, %d rounds (median of one pass)\n", raw.size(), double(totalBytes) / 1e6,
                rounds);
    report("copy", medianMs(rounds, [&] {
               for (const QByteArray& bytes : raw) {
                   QByteArray copy(bytes.constData(), bytes.size());
                   sink += std::size_t(copy.back());
               }
           }));
    report("decode", medianMs(rounds, [&] {
               for (const QByteArray& bytes : raw)
                   sink += std::size_t(kn::decodeResultFileBytes(bytes).size());
           }));
    report("scan", medianMs(rounds, [&] {
               for (const QByteArray& text : decoded) {
                   const std::string_view view(text.constData(), std::size_t(text.size()));
                   const kn::xml_outline::Prolog prolog = kn::xml_outline::scanProlog(view);
                   if (!prolog.root)
                       continue;
                   kn::xml_outline::Scanner scanner(view, prolog.root->start, &prolog.entities, true);
                   while (scanner.next() != kn::xml_outline::Scanner::Token::end && !scanner.error().failed())
                       ++sink;
               }
           }));
    report("parse-first", medianMs(rounds, [&] {
               for (const QByteArray& text : decoded)
                   sink += parser.parseUtf8(text, QString(), QStringLiteral("bench")).index();
           }));
    report("parse-miss", medianMs(rounds, [&] {
               for (const QByteArray& text : decoded)
                   sink +=
                       parser.parseUtf8(text, QStringLiteral("Nobody Here"), QStringLiteral("bench")).index();
           }));
    const QString nobody = QStringLiteral("Nobody Here");
    // The two are timed in alternating rounds, so that a change in the machine's
    // load falls on both alike.
    std::vector<double> fusedTimes, walkedTimes;
    for (int r = 0; r < rounds; ++r) {
        fusedTimes.push_back(medianMs(1, [&] {
            for (const QByteArray& bytes : raw)
                sink += parser.parseUtf8(kn::decodeResultFileBytes(bytes), nobody, QStringLiteral("bench"))
                            .index();
        }));
        walkedTimes.push_back(medianMs(1, [&] {
            for (const QByteArray& bytes : raw) {
                QByteArray cut = bytes;
                if (const auto end = rootEnd(std::string_view(cut.constData(), std::size_t(cut.size()))))
                    cut.truncate(qsizetype(*end));
                sink +=
                    parser.parseUtf8(kn::decodeResultFileBytes(cut), nobody, QStringLiteral("bench")).index();
            }
        }));
    }
    const double fused = median(fusedTimes);
    const double walked = median(walkedTimes);
    report("read+parse", fused);
    report("+root-walk", walked);
    std::printf("+root-walk / read+parse: %.2f\n", walked / fused);
    return sink == 42 ? 1 : 0;
}
