#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small streaming reader of XML text held in memory, for result files: the
// document's outline (prolog, root element, what follows it), the general
// entities of the internal DTD subset, and a scanner that walks one element's
// content token by token without building a tree, so that reading a file
// takes little memory beyond the file itself. Internal to the result-file
// reader and the parser.
//
// What it accepts: XML 1.0 documents, and beyond them a few faults that the
// game's files may carry and that change nothing the parser reads, so a race
// is not dropped for them:
//  - a "<" inside an attribute value (the value ends at its closing quote);
//  - the same attribute twice in one tag;
//  - control characters (C0 other than tab, CR, LF) in text and values, kept
//    as they are;
//  - names checked only by their first byte and the bytes that may follow
//    (every byte from 0x80 counts as a name character).
// What it refuses, as XML does: a missing or mismatched end tag, text or a
// second element outside the root, an unterminated comment, CDATA section,
// processing instruction or attribute value, a declaration not at the start,
// and entity references that recurse or expand beyond the limits below.
namespace kn::xml_outline {

// A fault and the byte offset where it was found; empty when there is none.
// `malformed` tells a well-formedness error from a limit of this reader.
struct Error {
    std::string message;
    std::size_t offset = 0;
    bool malformed = true;
    bool failed() const { return !message.empty(); }
};

// General entities declared in the internal DTD subset. Only internal entities
// with a literal value are ever expanded; an external (SYSTEM or PUBLIC) one
// is remembered as declared but never fetched or read, so its references stay
// as they are written, like those of undeclared names.
class Entities {
public:
    // The first declaration of a name counts, as in XML.
    void declare(std::string_view name, std::string replacement);
    void declareExternal(std::string_view name);
    bool empty() const { return m_entities.empty(); }
    // The replacement text of an internal entity; null for any other name.
    const std::string* replacement(std::string_view name) const;

private:
    std::map<std::string, std::optional<std::string>, std::less<>> m_entities;
};

// Turns raw text and attribute values into their characters: line ends
// normalised, character references and the five predefined entities decoded,
// declared internal entities expanded. A reference to anything else, and an
// "&" that starts no reference, stays as written. Expansion is bounded: an
// entity that refers to itself is malformed, and references nested more than
// `maxDepth` deep or producing more than `maxExpansion` bytes in one document
// end the read with an error instead of a hang.
class Decoder {
public:
    static constexpr int maxDepth = 16;
    static constexpr std::size_t maxExpansion = 8 * 1024 * 1024;

    explicit Decoder(const Entities* entities) : m_entities(entities) {}

    enum class Kind { content, attribute };
    // Appends the characters of `raw`, which starts at byte `offset` of the document.
    bool append(std::string& out, std::string_view raw, Kind kind, std::size_t offset, Error& error);
    // CDATA: only line ends are normalised.
    static void appendCdata(std::string& out, std::string_view raw);

private:
    bool appendAt(std::string& out, std::string_view raw, Kind kind, int depth, std::size_t offset,
                  Error& error);

    const Entities* m_entities;
    std::size_t m_expanded = 0;
    std::vector<std::string_view> m_open; // entities being expanded, innermost last
};

struct Root {
    std::size_t start = 0;       // offset of the root's "<"
    std::string_view name;       // qualified name of the root element
    bool selfClosing = false;    // written as <name ... />
    std::size_t startTagEnd = 0; // offset just past the start tag's ">"
};

// Scans the prolog (byte-order mark, XML declaration, comments, processing
// instructions, one document type declaration, white space) up to the root's
// start tag. Gives the root and the declared entities, or a message naming
// what is out of place.
struct Prolog {
    std::optional<Root> root;
    Entities entities;
    Error error;
};
Prolog scanProlog(std::string_view text);

// Walks one element, from its start tag to its end tag, token by token.
// Comments and processing instructions inside it are skipped; a self-closing
// tag gives a start and an end token. Nothing is copied: names and raw texts
// are views into the document.
class Scanner {
public:
    enum class Token { startTag, endTag, text, cdata, end, error };

    // `elementStart` is the offset of the element's "<". With `checkReferences`,
    // entity references in every text and attribute value are expanded once (and
    // the result dropped) so that a bad one fails the walk wherever it stands.
    Scanner(std::string_view document, std::size_t elementStart, const Entities* entities = nullptr,
            bool checkReferences = false);

    Token next();

    // The level of the current token's element (the walked element is 1); for
    // text, that of the element holding it.
    std::size_t level() const { return m_level; }
    // Start and end tags: the element's qualified name.
    std::string_view name() const { return m_name; }
    // Start tags: offset of the "<".
    std::size_t tagStart() const { return m_tagStart; }
    // Text and CDATA: the raw characters and their offset.
    std::string_view raw() const { return m_raw; }
    std::size_t rawOffset() const { return std::size_t(m_raw.data() - m_document.data()); }
    // After the end token: offset just past the walked element's end tag.
    std::size_t position() const { return m_position; }
    const Error& error() const { return m_error; }

    // Start tags: calls f(name, raw value, value offset) for each attribute in order.
    template <typename F> void forEachAttribute(F&& f) const {
        std::size_t i = m_attributesBegin;
        while (true) {
            while (i < m_attributesEnd && isSpace(m_document[i]))
                ++i;
            if (i >= m_attributesEnd)
                return;
            const std::size_t nameBegin = i;
            while (isNameChar(m_document[i]))
                ++i;
            const std::string_view name = m_document.substr(nameBegin, i - nameBegin);
            while (m_document[i] != '"' && m_document[i] != '\'')
                ++i;
            const char quote = m_document[i];
            const std::size_t valueBegin = i + 1;
            i = m_document.find(quote, valueBegin);
            f(name, m_document.substr(valueBegin, i - valueBegin), valueBegin);
            ++i;
        }
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Bytes from 0x80 up are parts of non-ASCII characters, which may all start a name here.
    static bool isNameStart(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
    }
    static bool isNameChar(char c) {
        const auto u = static_cast<unsigned char>(c);
        return isNameStart(c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
    }

private:
    Token fail(std::string message, std::size_t offset, bool malformed = true);
    Token startTag();
    Token endTag();
    bool checkValue(std::string_view raw, std::size_t offset, Decoder::Kind kind);

    std::string_view m_document;
    std::size_t m_position;
    const Entities* m_entities;
    bool m_checkReferences;
    std::optional<Decoder> m_checker;
    std::string m_scratch;
    // Offsets of the names of the open elements: four bytes a level, and no
    // reallocation, so that deep nesting stays cheap.
    std::deque<std::uint32_t> m_open;
    bool m_started = false;
    bool m_pendingEnd = false;
    bool m_finished = false;
    std::size_t m_level = 0;
    std::string_view m_name;
    std::size_t m_tagStart = 0;
    std::size_t m_attributesBegin = 0;
    std::size_t m_attributesEnd = 0;
    std::string_view m_raw;
    Error m_error;
};

// No error when `tail` (the text after the root element, which starts at
// `tailOffset`) holds only white space, comments and processing instructions.
Error checkEpilog(std::string_view tail, std::size_t tailOffset);

} // namespace kn::xml_outline
