/*
 * Finds and creates the per-user application-data folder, throwing FileError when either step
 * fails.
 */
#include "platform/support_folder.h"

#include "util/errors.h"

#include <QDir>
#include <QStandardPaths>

namespace kn {

QString defaultSupportFolder() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // mkpath also returns true when the folder already exists.
    if (path.isEmpty() || !QDir().mkpath(path))
        throw FileError(QStringLiteral("cannot locate the application support folder"));
    return path;
}

} // namespace kn
