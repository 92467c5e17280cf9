// libFuzzer target: any bytes, read the way result files are read, then parsed.
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKN_FUZZ=ON -DKN_BUILD_TESTS=OFF
// Run:   build-fuzz/fuzz/fuzz_result_parser -max_len=65536 fuzz/corpus-results tests/fixtures/parser
#include "dtos/lmu_journal_row.h"
#include "parser/lmu_result_parser.h"
#include "parser/result_file_reader.h"

#include <QByteArrayView>
#include <QLoggingCategory>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Parser log lines would only slow the run down.
    QLoggingCategory::setFilterRules(QStringLiteral("kerbnote_agent.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kn::LmuResultParser parser;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray text = kn::decodeResultFileBytes(bytes);
    // The reader promises valid UTF-8 whatever the file holds.
    if (!QByteArrayView(text).isValidUtf8())
        std::abort();
    // Once with no driver (the first one) and once with a name the seeds use.
    for (const QString& driver : {QString(), QStringLiteral("Ann Driver")}) {
        const kn::LmuParseResult result = parser.parseUtf8(text, driver, QStringLiteral("fuzz"));
        const auto* success = std::get_if<kn::LmuParseSuccess>(&result);
        QByteArray json;
        if (success) {
            json = kn::jsonBytes(success->row.toInsertJson());
            if (json.isEmpty() || !QByteArrayView(json).isValidUtf8())
                std::abort();
        }
        // A file differs from an XML document only in what may follow the root
        // element: what parses as a document reads the same as a file.
        const kn::LmuParseResult strict =
            parser.parse(QString::fromUtf8(text), driver, QStringLiteral("fuzz"));
        if (const auto* document = std::get_if<kn::LmuParseSuccess>(&strict)) {
            if (!success || kn::jsonBytes(document->row.toInsertJson()) != json ||
                document->setting != success->setting)
                std::abort();
        }
    }
    return 0;
}
