#include "parser/xml_outline.h"

namespace kn::xml_outline {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes from 0x80 up are parts of non-ASCII characters, which may all start a name here.
bool isNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return isNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

bool startsAt(std::string_view s, std::size_t i, std::string_view what) {
    return s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

bool isXmlTarget(std::string_view target) {
    return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
           (target[2] | 0x20) == 'l';
}

// Offset just past a quoted literal that starts at `i`, or npos.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
    const std::size_t close = s.find(s[i], i + 1);
    return close == npos ? npos : close + 1;
}

// Offset just past a document type declaration whose keyword ends at `i`, or npos.
std::size_t skipDoctype(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            i = skipQuoted(s, i);
            if (i == npos)
                return npos;
        } else if (c == '[') {
            // Internal subset: declarations, comments and processing instructions up to "]".
            ++i;
            while (i < s.size() && s[i] != ']') {
                std::size_t next = i + 1;
                if (s[i] == '"' || s[i] == '\'') {
                    next = skipQuoted(s, i);
                } else if (startsAt(s, i, "<!--")) {
                    next = s.find("-->", i + 4);
                    next = next == npos ? npos : next + 3;
                } else if (startsAt(s, i, "<?")) {
                    next = s.find("?>", i + 2);
                    next = next == npos ? npos : next + 2;
                }
                if (next == npos)
                    return npos;
                i = next;
            }
            if (i >= s.size())
                return npos;
            ++i;
        } else if (c == '>') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return npos;
}

} // namespace

Prolog scanProlog(std::string_view s) {
    std::size_t i = startsAt(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t documentStart = i;
    bool doctypeSeen = false;
    for (;;) {
        i = skipSpace(s, i);
        if (i >= s.size())
            return {std::nullopt, {"No root element", i}};
        if (s[i] != '<')
            return {std::nullopt, {"Text is not allowed before the root element", i}};
        if (startsAt(s, i, "<?")) {
            std::size_t nameEnd = i + 2;
            while (nameEnd < s.size() && isNameChar(s[nameEnd]))
                ++nameEnd;
            if (isXmlTarget(s.substr(i + 2, nameEnd - i - 2)) && i != documentStart)
                return {std::nullopt,
                        {"The XML declaration is allowed only at the start of the document", i}};
            const std::size_t close = s.find("?>", i + 2);
            if (close == npos)
                return {std::nullopt, {"Unterminated processing instruction", i}};
            i = close + 2;
        } else if (startsAt(s, i, "<!--")) {
            const std::size_t close = s.find("-->", i + 4);
            if (close == npos)
                return {std::nullopt, {"Unterminated comment", i}};
            i = close + 3;
        } else if (startsAt(s, i, "<!DOCTYPE")) {
            if (doctypeSeen)
                return {std::nullopt, {"Only one document type declaration is allowed", i}};
            doctypeSeen = true;
            const std::size_t end = skipDoctype(s, i + 9);
            if (end == npos)
                return {std::nullopt, {"Unterminated document type declaration", i}};
            i = end;
        } else if (i + 1 < s.size() && isNameStart(s[i + 1])) {
            break;
        } else {
            return {std::nullopt, {"Markup is not allowed before the root element", i}};
        }
    }

    Root root;
    root.start = i;
    std::size_t j = i + 1;
    while (j < s.size() && isNameChar(s[j]))
        ++j;
    root.name = s.substr(i + 1, j - i - 1);
    while (j < s.size() && s[j] != '>') {
        if (s[j] == '"' || s[j] == '\'') {
            j = skipQuoted(s, j);
            if (j == npos)
                return {std::nullopt, {"Unterminated start tag of the root element", i}};
        } else {
            ++j;
        }
    }
    if (j >= s.size())
        return {std::nullopt, {"Unterminated start tag of the root element", i}};
    root.selfClosing = s[j - 1] == '/';
    root.startTagEnd = j + 1;
    return {root, {}};
}

std::optional<std::size_t> rootEnd(std::string_view s, const Root& root) {
    if (root.selfClosing)
        return root.startTagEnd;
    std::string endTag = "</";
    endTag.append(root.name);
    std::size_t from = s.size();
    for (;;) {
        const std::size_t at = s.rfind(endTag, from);
        if (at == npos || at < root.startTagEnd)
            return std::nullopt;
        const std::size_t close = skipSpace(s, at + endTag.size());
        if (close < s.size() && s[close] == '>')
            return close + 1;
        if (at == 0)
            return std::nullopt;
        from = at - 1;
    }
}

Error checkEpilog(std::string_view tail, std::size_t tailOffset) {
    std::size_t i = 0;
    for (;;) {
        i = skipSpace(tail, i);
        if (i >= tail.size())
            return {};
        std::size_t close = npos;
        if (startsAt(tail, i, "<!--")) {
            close = tail.find("-->", i + 4);
            close = close == npos ? npos : close + 3;
        } else if (startsAt(tail, i, "<?")) {
            close = tail.find("?>", i + 2);
            close = close == npos ? npos : close + 2;
        }
        if (close == npos)
            return {"Text is not allowed after the root element", tailOffset + i};
        i = close;
    }
}

} // namespace kn::xml_outline
