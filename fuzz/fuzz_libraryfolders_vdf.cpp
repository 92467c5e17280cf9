// Steam's library list and the registry query's output, as the Results folder
// locator reads them: never a crash, at most 32 paths, no empty path.
#include "platform/steam_install.h"
#include "watcher/lmu_folder_locator.h"

#include <QStringDecoder>
#include <cstdint>
#include <cstdlib>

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
    kn::dedupeSteamRoots(paths, kn::PathStyle::windows);

    if (const std::optional<QString> steam = kn::parseRegQuerySteamPath(text)) {
        if (steam->isEmpty() || steam->contains(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
