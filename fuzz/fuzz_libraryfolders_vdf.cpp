// Steam's library list and the registry query's output, as the Results folder
// locator reads them: never a crash, at most 32 paths, no empty path, and the
// same paths as a plain scan of the text finds. The scan is written out here
// (the reader's own matching runs inside the regular expression library, which
// gives the fuzzer no coverage to steer by), so it both guides the fuzzer into
// the file's structure and checks the reader.
#include "platform/steam_install.h"
#include "watcher/lmu_folder_locator.h"

#include <QStringDecoder>
#include <cstdint>
#include <cstdlib>

namespace {

// "\s" of the reader's expression: ASCII white space only.
bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

// Every `"path"` followed by white space and a non-empty quoted text, left to
// right without overlaps, backslash pairs made single, at most `limit`.
QStringList scanPaths(const QString& text, qsizetype limit) {
    static const QString key = QStringLiteral("\"path\"");
    QStringList paths;
    qsizetype at = 0;
    while (paths.size() < limit) {
        const qsizetype found = text.indexOf(key, at);
        if (found < 0)
            break;
        qsizetype i = found + key.size();
        const qsizetype spaceStart = i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i == spaceStart || i >= text.size() || text[i] != QLatin1Char('"')) {
            at = found + 1;
            continue;
        }
        const qsizetype valueStart = i + 1;
        const qsizetype valueEnd = text.indexOf(QLatin1Char('"'), valueStart);
        if (valueEnd < 0 || valueEnd == valueStart) {
            at = found + 1;
            continue;
        }
        paths.append(
            text.mid(valueStart, valueEnd - valueStart).replace(QLatin1String("\\\\"), QLatin1String("\\")));
        at = valueEnd + 1;
    }
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);

    const QStringList paths = kn::parseLibraryFoldersVdf(text);
    if (paths.size() > kn::LmuFolderLocator::kMaxLibraryPaths)
        std::abort();
    for (const QString& path : paths) {
        if (path.isEmpty())
            std::abort();
    }
    if (paths != scanPaths(text, kn::LmuFolderLocator::kMaxLibraryPaths))
        std::abort();
    kn::dedupeSteamRoots(paths, kn::PathStyle::windows);

    if (const std::optional<QString> steam = kn::parseRegQuerySteamPath(text)) {
        if (steam->isEmpty() || steam->contains(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
