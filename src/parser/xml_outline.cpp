/*
 * Scans an XML document in outline, without building a tree. scanProlog walks from an optional
 * UTF-8 byte-order mark past the XML declaration, comments, processing instructions and at most
 * one document type declaration to the root element's start tag, and records the general entities
 * of the internal subset in Entities. Scanner then starts at that tag and returns one token per
 * next() call (start tag, end tag, text, CDATA) as raw slices of the document, keeping a stack of
 * open element name offsets to match end tags. When entities are declared and checking is asked
 * for, every text or attribute value containing "&" is expanded through a Decoder into scratch
 * space, so self-reference, nesting depth and expansion size fail during the scan. checkEpilog
 * then judges what follows the root element's end.
 */
#include "parser/xml_outline.h"

#include <algorithm>

namespace kn::xml_outline {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// These wrappers let the file-local helpers use the same character classes as Scanner.
bool isSpace(char c) {
    return Scanner::isSpace(c);
}
bool isNameStart(char c) {
    return Scanner::isNameStart(c);
}
bool isNameChar(char c) {
    return Scanner::isNameChar(c);
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// The i <= s.size() test comes before the subtraction so that s.size() - i cannot wrap, and
// compare runs only when enough bytes remain: for s = "<?" and i = 1, one byte remains for a
// two-byte "<?", so the result is false.
bool startsAt(std::string_view s, std::size_t i, std::string_view what) {
    return i <= s.size() && s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

// OR-ing 0x20 lowers ASCII capitals, so "XML" and "Xml" match; "xml-stylesheet" does not, because
// the caller's name scan takes the hyphen and the target is longer than three.
bool isXmlTarget(std::string_view target) {
    return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
           (target[2] | 0x20) == 'l';
}

// Callers pass only code points from characterReference, so the value is never 0, a surrogate or
// above 0x10FFFF; 0x20AC, for example, becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The character of "#123" or "#x7B" (a character reference without "&" and
// ";"); absent when it names none that UTF-8 can carry.
std::optional<char32_t> characterReference(std::string_view ref) {
    if (ref.size() < 2 || ref[0] != '#')
        return std::nullopt;
    // Only a lowercase "x" marks hex, so "#X41" fails on its "X".
    const bool hex = ref[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    // "#x" with no digits names nothing.
    if (i >= ref.size())
        return std::nullopt;
    char32_t code = 0;
    for (; i < ref.size(); ++i) {
        const char c = ref[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        // The check after each digit keeps the value bounded: at most 0x10FFFF * 16 + 15 before
        // the test, well inside 32 bits. "#1114112" (0x110000) is rejected at its last digit.
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10FFFF)
            return std::nullopt;
    }
    // Zero and the UTF-16 surrogate range are not characters, so they are refused as well.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return code;
}

std::optional<char> predefinedEntity(std::string_view name) {
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "amp")
        return '&';
    if (name == "apos")
        return '\'';
    if (name == "quot")
        return '"';
    return std::nullopt;
}

// The replacement text of an entity value literal: line ends normalised and
// character references decoded; entity references stay until the entity is used.
std::string replacementText(std::string_view literal) {
    // The output never exceeds the literal, since each decoded reference is longer than its UTF-8
    // bytes.
    std::string out;
    out.reserve(literal.size());
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        // "\r\n" and a lone "\r" each become a single "\n".
        if (c == '\r') {
            out += '\n';
            if (i + 1 < literal.size() && literal[i + 1] == '\n')
                ++i;
        } else if (c == '&' && i + 1 < literal.size() && literal[i + 1] == '#') {
            const std::size_t semicolon = literal.find(';', i);
            const std::optional<char32_t> code =
                semicolon == npos ? std::nullopt
                                  : characterReference(literal.substr(i + 1, semicolon - i - 1));
            // An undecodable "&#..." keeps its "&" and scanning resumes at the next byte, so the
            // rest is copied as written.
            if (!code) {
                out += c;
                continue;
            }
            appendUtf8(out, *code);
            // The loop's increment then steps past the ";".
            i = semicolon;
        } else {
            out += c;
        }
    }
    return out;
}

// Offset just past a "<!ENTITY" declaration at `i`, declaring what it declares;
// npos when it has no end.
std::size_t entityDeclaration(std::string_view s, std::size_t i, Entities& entities) {
    // i + 8 is just past "<!ENTITY".
    std::size_t j = skipSpace(s, i + 8);
    bool parameter = false;
    // Parameter entities ("%") are parsed over but never recorded.
    if (j < s.size() && s[j] == '%') {
        parameter = true;
        j = skipSpace(s, j + 1);
    }
    const std::size_t nameBegin = j;
    while (j < s.size() && isNameChar(s[j]))
        ++j;
    const std::string_view name = s.substr(nameBegin, j - nameBegin);
    j = skipSpace(s, j);
    bool declared = false;
    // A quoted literal makes an internal entity; it ends at the next quote of the same kind.
    if (!parameter && !name.empty() && j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const std::size_t close = s.find(s[j], j + 1);
        if (close == npos)
            return npos;
        entities.declare(name, replacementText(s.substr(j + 1, close - j - 1)));
        declared = true;
        j = close + 1;
    }
    // A named general entity with no literal (SYSTEM or PUBLIC) is recorded as external, so
    // replacement() gives nullptr for it and its references stay as written.
    if (!parameter && !name.empty() && !declared)
        entities.declareExternal(name);
    // The rest (an external identifier, NDATA) up to ">".
    while (j < s.size() && s[j] != '>') {
        if (s[j] == '"' || s[j] == '\'') {
            const std::size_t close = s.find(s[j], j + 1);
            if (close == npos)
                return npos;
            j = close + 1;
        } else {
            ++j;
        }
    }
    return j < s.size() ? j + 1 : npos;
}

// Offset just past a quoted literal that starts at `i`, or npos.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
    // s[i] is the opening quote; the literal ends at the next byte equal to it.
    const std::size_t close = s.find(s[i], i + 1);
    return close == npos ? npos : close + 1;
}

// Offset just past a document type declaration whose keyword ends at `i`, or
// npos; the general entities of its internal subset go to `entities`.
std::size_t skipDoctype(std::string_view s, std::size_t i, Entities& entities) {
    // Outside the internal subset, quoted identifiers are skipped and the first bare ">" ends the
    // declaration.
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            i = skipQuoted(s, i);
            if (i == npos)
                return npos;
        } else if (c == '[') {
            // Internal subset: declarations, comments and processing instructions up to "]".
            ++i;
            // Within the subset, other bytes are stepped over one at a time; quotes are skipped
            // whole so a "]" inside a literal does not end the subset.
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
                } else if (startsAt(s, i, "<!ENTITY")) {
                    next = entityDeclaration(s, i, entities);
                }
                if (next == npos)
                    return npos;
                i = next;
            }
            // Reaching the end without "]" leaves the declaration unterminated.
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

// try_emplace leaves the first declaration of a name in place, so a later one with the same name,
// internal or external, is ignored.
void Entities::declare(std::string_view name, std::string replacement) {
    m_entities.try_emplace(std::string(name), std::move(replacement));
}

// An empty optional marks a name as declared but without replacement text.
void Entities::declareExternal(std::string_view name) {
    m_entities.try_emplace(std::string(name), std::nullopt);
}

// Unknown and external names both give nullptr, so callers cannot tell them apart.
const std::string* Entities::replacement(std::string_view name) const {
    const auto it = m_entities.find(name);
    return it == m_entities.end() || !it->second ? nullptr : &*it->second;
}

Prolog scanProlog(std::string_view s) {
    Prolog prolog;
    // Records the message and offset and hands back the prolog, so each failure is a single
    // return.
    auto failed = [&prolog](std::string message, std::size_t offset) {
        prolog.error = {std::move(message), offset};
        return std::move(prolog);
    };
    // documentStart is just past any byte-order mark; only there may an XML declaration appear.
    std::size_t i = startsAt(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t documentStart = i;
    bool doctypeSeen = false;
    for (;;) {
        i = skipSpace(s, i);
        if (i >= s.size())
            return failed("No document element found", i);
        if (s[i] != '<')
            return failed("Text is not allowed before the root element", i);
        if (startsAt(s, i, "<?")) {
            std::size_t nameEnd = i + 2;
            while (nameEnd < s.size() && isNameChar(s[nameEnd]))
                ++nameEnd;
            // Whitespace before "<?xml" fails here, because skipSpace has already moved i past
            // documentStart: " <?xml ...?>" fails at offset 1.
            if (isXmlTarget(s.substr(i + 2, nameEnd - i - 2)) && i != documentStart)
                return failed("The XML declaration is allowed only at the start of the document", i);
            const std::size_t close = s.find("?>", i + 2);
            if (close == npos)
                return failed("Unterminated processing instruction", i);
            i = close + 2;
        } else if (startsAt(s, i, "<!--")) {
            const std::size_t close = s.find("-->", i + 4);
            if (close == npos)
                return failed("Unterminated comment", i);
            i = close + 3;
        } else if (startsAt(s, i, "<!DOCTYPE")) {
            if (doctypeSeen)
                return failed("Only one document type declaration is allowed", i);
            doctypeSeen = true;
            // i + 9 is just past "<!DOCTYPE".
            const std::size_t end = skipDoctype(s, i + 9, prolog.entities);
            if (end == npos)
                return failed("Unterminated document type declaration", i);
            i = end;
        } else if (i + 1 < s.size() && isNameStart(s[i + 1])) {
            break;
        } else {
            return failed("Markup is not allowed before the root element", i);
        }
    }

    Root root;
    root.start = i;
    std::size_t j = i + 1;
    while (j < s.size() && isNameChar(s[j]))
        ++j;
    root.name = s.substr(i + 1, j - i - 1);
    // Quoted attribute values are skipped whole so a ">" inside one does not end the tag.
    while (j < s.size() && s[j] != '>') {
        if (s[j] == '"' || s[j] == '\'') {
            j = skipQuoted(s, j);
            if (j == npos)
                return failed("Unterminated start tag of the root element", i);
        } else {
            ++j;
        }
    }
    if (j >= s.size())
        return failed("Unterminated start tag of the root element", i);
    // For "<r/>", j stops at ">" and s[j - 1] is "/"; startTagEnd is one past ">".
    root.selfClosing = s[j - 1] == '/';
    root.startTagEnd = j + 1;
    prolog.root = root;
    return prolog;
}

bool Decoder::append(std::string& out, std::string_view raw, Kind kind, std::size_t offset, Error& error) {
    return appendAt(out, raw, kind, 0, offset, error);
}

// CDATA gets only line-end normalisation, never reference handling: "a\r\nb\rc" becomes "a\nb\nc".
void Decoder::appendCdata(std::string& out, std::string_view raw) {
    std::size_t done = 0;
    for (std::size_t r = raw.find('\r'); r != npos; r = raw.find('\r', done)) {
        out.append(raw.substr(done, r - done));
        out += '\n';
        done = r + 1 < raw.size() && raw[r + 1] == '\n' ? r + 2 : r + 1;
    }
    out.append(raw.substr(done));
}

// depth counts the entity expansions enclosing raw; offset is where raw begins in the document at
// depth 0, and the outermost reference's offset below that.
bool Decoder::appendAt(std::string& out, std::string_view raw, Kind kind, int depth, std::size_t offset,
                       Error& error) {
    const bool attribute = kind == Kind::attribute;
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t j = i;
        // Copies the longest run that needs no change in one append.
        while (j < raw.size() && raw[j] != '&' && raw[j] != '\r' &&
               !(attribute && (raw[j] == '\t' || raw[j] == '\n')))
            ++j;
        out.append(raw.substr(i, j - i));
        if (j == raw.size())
            break;
        const char c = raw[j];
        if (c != '&') {
            // Line ends become "\n" in text; in attribute values they and tabs become blanks.
            out += attribute ? ' ' : '\n';
            // "\r\n" is consumed as one line end, so it yields a single "\n" or blank.
            i = c == '\r' && j + 1 < raw.size() && raw[j + 1] == '\n' ? j + 2 : j + 1;
            continue;
        }
        // "&" name ";" or "&#" digits ";"; anything else is an ordinary "&".
        std::size_t k = j + 1;
        if (k < raw.size() && raw[k] == '#')
            ++k;
        while (k < raw.size() && isNameChar(raw[k]))
            ++k;
        // With no ";" after the name, or an empty name, the "&" is literal: in "a & b" the byte
        // after "&" is a space, so "&" is copied and scanning goes on.
        if (k == raw.size() || raw[k] != ';' || k == j + 1) {
            out += '&';
            i = j + 1;
            continue;
        }
        const std::string_view ref = raw.substr(j + 1, k - j - 1);
        // Inside a replacement text positions are not document offsets, so nested errors report
        // the offset of the outermost reference.
        const std::size_t refOffset = depth == 0 ? offset + j : offset;
        if (ref[0] == '#') {
            if (const std::optional<char32_t> code = characterReference(ref))
                appendUtf8(out, *code);
            else
                out.append(raw.substr(j, k + 1 - j));
        } else if (const std::optional<char> predefined = predefinedEntity(ref)) {
            out += *predefined;
        } else if (const std::string* replacement = m_entities ? m_entities->replacement(ref) : nullptr) {
            // m_open holds the names whose expansion is in progress; meeting one again is a cycle,
            // reported unlike the limit errors below with a true third field.
            for (const std::string_view open : m_open) {
                if (open == ref) {
                    error = {"Entity '" + std::string(ref) + "' refers to itself", refOffset, true};
                    return false;
                }
            }
            // Each expansion counts its replacement text against the budget, which
            // bounds both the text produced and the work (an entity of many
            // references to an empty one produces nothing but costs time).
            m_expanded += replacement->size() + 1;
            if (m_expanded > maxExpansion) {
                error = {"Entity expansion exceeds " + std::to_string(maxExpansion) + " bytes", refOffset,
                         false};
                return false;
            }
            if (depth >= maxDepth) {
                error = {"Entity references nest deeper than " + std::to_string(maxDepth) + " levels",
                         refOffset, false};
                return false;
            }
            // The name stays on m_open only while its replacement is being expanded, so a name
            // used twice side by side is not a cycle.
            m_open.push_back(ref);
            const bool expanded = appendAt(out, *replacement, kind, depth + 1, refOffset, error);
            m_open.pop_back();
            if (!expanded)
                return false;
        } else {
            // Undeclared and external references are kept exactly as written.
            out.append(raw.substr(j, k + 1 - j));
        }
        i = k + 1;
    }
    return true;
}

// Checking is enabled only when asked and some entity is declared; without declarations nothing
// can expand past character and predefined references.
Scanner::Scanner(std::string_view document, std::size_t elementStart, const Entities* entities,
                 bool checkReferences)
    : m_document(document), m_position(elementStart), m_entities(entities),
      m_checkReferences(checkReferences && entities && !entities->empty()) {
    if (m_checkReferences)
        m_checker.emplace(entities);
}

// Setting m_finished makes every later next() return error too.
Scanner::Token Scanner::fail(std::string message, std::size_t offset, bool malformed) {
    m_error = {std::move(message), offset, malformed};
    m_finished = true;
    return Token::error;
}

bool Scanner::checkValue(std::string_view raw, std::size_t offset, Decoder::Kind kind) {
    if (!m_checkReferences || raw.find('&') == npos)
        return true;
    m_scratch.clear();
    const bool ok = m_checker->append(m_scratch, raw, kind, offset, m_error);
    // Scratch grown past 64 KiB by one large expansion is released rather than kept for the rest
    // of the scan.
    if (m_scratch.capacity() > 64 * 1024)
        std::string().swap(m_scratch);
    if (!ok)
        m_finished = true;
    return ok;
}

Scanner::Token Scanner::next() {
    // A self-closing tag yields a second, end-tag token at the same level; m_name still holds the
    // start tag's name.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_level = m_open.size() + 1;
        if (m_open.empty())
            m_finished = true;
        return Token::endTag;
    }
    // Once finished, next() repeats error if a failure was recorded and end otherwise.
    if (m_finished)
        return m_error.failed() ? Token::error : Token::end;
    const std::string_view s = m_document;
    for (;;) {
        const std::size_t i = m_position;
        if (!m_started) {
            m_started = true;
            // Offsets on m_open are stored as uint32_t, so larger documents are refused before any
            // are stored.
            if (s.size() > std::size_t(UINT32_MAX))
                return fail("Document too large", 0, false);
            // The first call must find a start tag at elementStart.
            if (!startsAt(s, i, "<") || i + 1 >= s.size() || !isNameStart(s[i + 1]))
                return fail("No element", i);
            return startTag();
        }
        // Input ran out with elements open; the innermost one's name is read back from its stored
        // offset.
        if (i >= s.size()) {
            const std::uint32_t open = m_open.back();
            std::size_t end = open;
            while (end < s.size() && isNameChar(s[end]))
                ++end;
            return fail("Missing end tag of <" + std::string(s.substr(open, end - open)) + ">", i);
        }
        // Text runs to the next "<" or the end; its level is the depth of the enclosing element.
        if (s[i] != '<') {
            const std::size_t end = std::min(s.find('<', i), s.size());
            m_raw = s.substr(i, end - i);
            m_level = m_open.size();
            m_position = end;
            if (!checkValue(m_raw, i, Decoder::Kind::content))
                return Token::error;
            return Token::text;
        }
        if (i + 1 >= s.size())
            return fail("Unterminated tag", i);
        const char c = s[i + 1];
        if (c == '/')
            return endTag();
        if (c == '!') {
            if (startsAt(s, i, "<!--")) {
                const std::size_t close = s.find("-->", i + 4);
                if (close == npos)
                    return fail("Unterminated comment", i);
                m_position = close + 3;
                continue;
            }
            if (startsAt(s, i, "<![CDATA[")) {
                const std::size_t close = s.find("]]>", i + 9);
                if (close == npos)
                    return fail("Unterminated CDATA section", i);
                // m_raw holds only the section's content, without "<![CDATA[" and "]]>".
                m_raw = s.substr(i + 9, close - i - 9);
                m_level = m_open.size();
                m_position = close + 3;
                return Token::cdata;
            }
            return fail("Unrecognised markup", i);
        }
        if (c == '?') {
            // Comments and processing instructions produce no tokens; the loop goes on to the next
            // markup.
            const std::size_t close = s.find("?>", i + 2);
            if (close == npos)
                return fail("Unterminated processing instruction", i);
            m_position = close + 2;
            continue;
        }
        if (isNameStart(c))
            return startTag();
        return fail("Unrecognised markup", i);
    }
}

Scanner::Token Scanner::startTag() {
    const std::string_view s = m_document;
    const std::size_t start = m_position;
    std::size_t j = start + 1;
    while (j < s.size() && isNameChar(s[j]))
        ++j;
    m_name = s.substr(start + 1, j - start - 1);
    m_tagStart = start;
    m_attributesBegin = j;
    bool selfClosing = false;
    for (;;) {
        // Each attribute must follow whitespace: in <a b="1"c="2">, k equals j at "c" and the tag
        // fails.
        const std::size_t k = skipSpace(s, j);
        if (k >= s.size())
            return fail("Unterminated start tag", start);
        if (s[k] == '>') {
            m_attributesEnd = k;
            m_position = k + 1;
            break;
        }
        if (s[k] == '/') {
            if (k + 1 >= s.size() || s[k + 1] != '>')
                return fail("Error parsing start element tag", k);
            m_attributesEnd = k;
            m_position = k + 2;
            selfClosing = true;
            break;
        }
        if (k == j || !isNameStart(s[k]))
            return fail("Error parsing element attribute", k);
        std::size_t a = k;
        while (a < s.size() && isNameChar(s[a]))
            ++a;
        a = skipSpace(s, a);
        if (a >= s.size() || s[a] != '=')
            return fail("Error parsing element attribute", a);
        a = skipSpace(s, a + 1);
        if (a >= s.size() || (s[a] != '"' && s[a] != '\''))
            return fail("Error parsing element attribute", a);
        const std::size_t close = s.find(s[a], a + 1);
        if (close == npos)
            return fail("Unterminated attribute value", a);
        // Attribute values are only checked here; the raw attributes remain between
        // m_attributesBegin and m_attributesEnd.
        if (!checkValue(s.substr(a + 1, close - a - 1), a + 1, Decoder::Kind::attribute))
            return Token::error;
        j = close + 1;
    }
    if (selfClosing) {
        m_pendingEnd = true;
        m_level = m_open.size() + 1;
    } else {
        // The stack keeps the offset of the name, not a copy; endTag compares the document bytes
        // found there.
        m_open.push_back(std::uint32_t(start + 1));
        m_level = m_open.size();
    }
    return Token::startTag;
}

Scanner::Token Scanner::endTag() {
    const std::string_view s = m_document;
    const std::size_t start = m_position;
    std::size_t j = start + 2;
    while (j < s.size() && isNameChar(s[j]))
        ++j;
    const std::string_view name = s.substr(start + 2, j - start - 2);
    const std::size_t close = skipSpace(s, j);
    if (close >= s.size() || s[close] != '>')
        return fail("Error parsing end element tag", start + 2);
    if (m_open.empty())
        return fail("Start-end tags mismatch", start + 2);
    const std::size_t open = m_open.back();
    // The second test rejects a prefix match: for <ab> closed by </a>, "a" matches but "b" follows
    // in the stored name.
    if (s.compare(open, name.size(), name) != 0 ||
        (open + name.size() < s.size() && isNameChar(s[open + name.size()])))
        return fail("Start-end tags mismatch", start + 2);
    m_open.pop_back();
    m_name = name;
    m_level = m_open.size() + 1;
    m_position = close + 1;
    // Closing the root ends the scan; anything after it is left for checkEpilog.
    if (m_open.empty())
        m_finished = true;
    return Token::endTag;
}

// Only whitespace, comments and processing instructions may follow the root; tailOffset turns
// offsets in tail into document offsets.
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
        if (close == npos) {
            // A "<" followed by a name start is read as a second root element, and anything else
            // as stray text.
            if (i + 1 < tail.size() && tail[i] == '<' && isNameStart(tail[i + 1]))
                return {"Only one root element is allowed", tailOffset + i};
            return {"Text is not allowed after the root element", tailOffset + i};
        }
        i = close;
    }
}

} // namespace kn::xml_outline
