/*
 * Answers where the program runs from, using the live process and Qt: the executable's resolved
 * path, environment variables, the documents folder and the home folder. Paths come back with
 * native separators.
 */
#include "platform/app_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace kn {

QString ProcessEnvironment::executablePath() const {
    const QString path = QCoreApplication::applicationFilePath();
    // canonicalFilePath() resolves symlinks and yields an empty string when the file cannot be
    // resolved; the path as reported is returned then.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // Native separators, so that a Store install's path holds "\WindowsApps\" on Windows.
    return QDir::toNativeSeparators(resolved.isEmpty() ? path : resolved);
}

std::optional<QString> ProcessEnvironment::environmentValue(const QString& name) const {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A variable set to an empty string is present and yields "", not absent.
    if (!env.contains(name))
        return std::nullopt;
    return env.value(name);
}

std::optional<QString> ProcessEnvironment::documentsFolder() const {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty location means Qt knows no documents folder here.
    if (path.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

QString ProcessEnvironment::homeFolder() const {
    return QDir::toNativeSeparators(QDir::homePath());
}

} // namespace kn
