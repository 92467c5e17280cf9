#include "util/log_redaction.h"

#include <QRegularExpression>

namespace kn {

QString redactPath(const QString& path) {
    if (path.isEmpty())
        return path;
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList pieces = path.split(separators, Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return path;
    return QStringLiteral("\u2026\\") + pieces.at(pieces.size() - 2) + QLatin1Char('\\') + pieces.last();
}

} // namespace kn
