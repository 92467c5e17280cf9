#pragma once

#include <QString>
#include <QStringView>

namespace kn {

// Shortens a path for a log line to its last two pieces ("…\Log\Results"),
// so that logs sent to support do not carry the user's account name.
QString redactPath(const QString& path);

// `text` with every control character written out: "\n", "\r" and "\t" as
// such, the other C0 and C1 controls, DEL and the line and paragraph
// separators as "\uXXXX". A value from outside (a file name, a text from a
// result file) can then neither start a line of its own in a log nor send
// escape sequences to a terminal. The escapes are also valid inside JSON
// strings. With `keepTabs`, tabs stay as they are (a field separator).
QString escapeControlCharacters(QStringView text, bool keepTabs = false);

} // namespace kn
