#pragma once

#include <QByteArray>
#include <QString>

namespace kn {

// Writes `bytes` to `path + ".tmp"`, flushes them to the disk, renames the
// temporary file to `path` and flushes the folder, so that neither a crash nor
// a power loss leaves a half-written file under the final name or loses the
// renamed one. Throws FileError on any failure; the temporary file is removed.
void writeFileDurably(const QString& path, const QByteArray& bytes);

// Appends `bytes` to `path` (created if needed) and flushes them to the disk.
// Returns false on any failure.
bool appendDurably(const QString& path, const QByteArray& bytes);

// Appends `lines` (each ending in "\n") like appendDurably. When the file does
// not end in a line break, because an earlier append was cut short, a line
// break goes first, so the torn line never swallows the first new one.
bool appendLinesDurably(const QString& path, const QByteArray& lines);

} // namespace kn
