#pragma once

#include <QString>

namespace kn {

// Shortens a path for a log line to its last two pieces ("…\Log\Results"),
// so that logs sent to support do not carry the user's account name.
QString redactPath(const QString& path);

} // namespace kn
