#pragma once

#include <QByteArrayView>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kn {

// Deepest nesting accepted from outside. Queue entries and backend answers nest
// three levels at most; copying, printing or comparing a value is recursive, so
// a value nested thousands of levels deep would overflow the stack.
inline constexpr int kJsonMaxDepth = 64;

// Bytes that are not JSON (strict UTF-8), or JSON nested deeper than allowed.
// The text is the reader's own description of the fault.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one reader for JSON that comes from outside (queue files, backend answers):
// the nesting is checked before any value is built. Throws JsonReadError.
nlohmann::ordered_json readJson(QByteArrayView bytes, int maxDepth = kJsonMaxDepth);
// As readJson, absent instead of an error.
std::optional<nlohmann::ordered_json> tryReadJson(QByteArrayView bytes, int maxDepth = kJsonMaxDepth);

} // namespace kn
