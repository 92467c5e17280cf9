#pragma once

#include <QString>
#include <optional>

namespace kn {

// The running process as the operating system sees it.
class AppEnvironment {
public:
    virtual ~AppEnvironment() = default;
    // Resolved full path of the running executable.
    virtual QString executablePath() const = 0;
    // An environment variable; absent when unset.
    virtual std::optional<QString> environmentValue(const QString& name) const = 0;
    // The user's Documents folder (the Documents known folder on Windows, the
    // XDG documents folder on Linux); absent when the system names none.
    virtual std::optional<QString> documentsFolder() const = 0;
    // The user's home folder.
    virtual QString homeFolder() const = 0;
};

class ProcessEnvironment final : public AppEnvironment {
public:
    QString executablePath() const override;
    std::optional<QString> environmentValue(const QString& name) const override;
    std::optional<QString> documentsFolder() const override;
    QString homeFolder() const override;
};

} // namespace kn
