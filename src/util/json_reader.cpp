#include "util/json_reader.h"

#include <string>

namespace kn {

namespace {

// The deepest nesting of arrays and objects, brackets inside strings not counted;
// stops counting as soon as `limit` is passed. Malformed input may be miscounted
// past its first fault, where the parser stops anyway.
int nestingDepth(QByteArrayView bytes, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace

nlohmann::ordered_json readJson(QByteArrayView bytes, int maxDepth) {
    if (nestingDepth(bytes, maxDepth) > maxDepth)
        throw JsonReadError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::ordered_json::exception& error) {
        throw JsonReadError(error.what());
    }
}

std::optional<nlohmann::ordered_json> tryReadJson(QByteArrayView bytes, int maxDepth) {
    if (nestingDepth(bytes, maxDepth) > maxDepth)
        return std::nullopt;
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace kn
