#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The document-level outline of an XML text: where the root element starts and
// ends, and whether anything but comments, processing instructions and white
// space stands around it. pugixml builds the tree but silently skips text
// outside the root element, so these checks run on the raw bytes beside it.
// Internal to the result-file reader and the parser.
namespace kn::xml_outline {

// A structural fault and the byte offset where it was found; empty when there is none.
struct Error {
    std::string message;
    std::size_t offset = 0;
    bool failed() const { return !message.empty(); }
};

struct Root {
    std::size_t start = 0;       // offset of the root's "<"
    std::string_view name;       // qualified name of the root element
    bool selfClosing = false;    // written as <name ... />
    std::size_t startTagEnd = 0; // offset just past the start tag's ">"
};

// Scans the prolog (byte-order mark, XML declaration, comments, processing
// instructions, one document type declaration, white space) up to the root's
// start tag. Gives the root, or a message naming what is out of place.
struct Prolog {
    std::optional<Root> root;
    Error error;
};
Prolog scanProlog(std::string_view text);

// Offset just past the root element's end: the "/>" of a self-closing root,
// otherwise the last "</name>" of the text. Absent when the end tag is missing.
std::optional<std::size_t> rootEnd(std::string_view text, const Root& root);

// No error when `tail` (the text after the root element, which starts at
// `tailOffset`) holds only white space, comments and processing instructions.
Error checkEpilog(std::string_view tail, std::size_t tailOffset);

} // namespace kn::xml_outline
