// The game's profile settings, as the driver name locator reads them: never a
// crash, and a detected name is 1 to 100 UTF-16 units without control characters.
#include "watcher/lmu_player_locator.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const kn::LmuPlayerResult result = kn::LmuPlayerLocator::_nameFromSettings(bytes);
    if (const auto* detected = std::get_if<kn::LmuPlayerDetected>(&result)) {
        const QString& name = detected->name;
        if (name.isEmpty() || name.size() > kn::LmuPlayerLocator::kMaxNameLength)
            std::abort();
        for (const QChar c : name) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                std::abort();
        }
    }
    return 0;
}
