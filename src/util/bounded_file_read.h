#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

namespace kn {

// The one way this program reads a file: every file it reads may have been
// replaced by a pipe, a device or a link to one, or grown without bound.

enum class BoundedReadProblem {
    missing,      // nothing at the path
    notAFile,     // a folder, pipe, device or socket
    tooLarge,     // more than the limit
    unreadable,   // the system refused to open or read it
    symbolicLink, // a link, with FollowLinks::no
};

struct BoundedReadFailure {
    BoundedReadProblem problem;
    QString message; // the system's reason, for a log line; names no path
    qint64 size = 0; // with tooLarge: the size seen (at least the limit plus one)
};

using BoundedRead = std::variant<QByteArray, BoundedReadFailure>;

enum class FollowLinks { yes, no };

// The whole content of the regular file at `path`, at most `maxBytes` long.
// The file is opened first (without waiting for a pipe's writer) and the
// opened handle judged, so that a pipe, a device or a link to one never blocks
// or floods the reader, and a file swapped between a check and the read is
// still the file that is read; at most one byte past the limit is read, which
// tells a file that grew.
BoundedRead readBoundedRegularFile(const QString& path, qint64 maxBytes,
                                   FollowLinks followLinks = FollowLinks::yes);

// A short English reason for a log line ("not a regular file", "larger than
// 65536 bytes", the system's reason).
QString describeBoundedReadFailure(const BoundedReadFailure& failure, qint64 maxBytes);

} // namespace kn
