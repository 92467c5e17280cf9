#pragma once

#include <QByteArray>
#include <QString>

namespace kn {

// Writes `bytes` to `path + ".tmp"`, flushes them to the disk, then renames the
// temporary file to `path`: a crash or power loss never leaves a half-written
// file under the final name. Throws FileError on failure (the temporary file
// is removed).
void writeFileDurably(const QString& path, const QByteArray& bytes);

// Appends `bytes` to `path` (created if needed) and flushes them to the disk.
// Returns false on any failure.
bool appendDurably(const QString& path, const QByteArray& bytes);

} // namespace kn
