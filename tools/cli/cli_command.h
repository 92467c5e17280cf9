#pragma once

#include <QStringList>
#include <functional>

namespace kn::cli {

// One sub-command of kerbnote-companion-cli. Returns the process exit code:
// 0 done, 2 bad arguments or an unreadable input (with a message on stderr).
struct Command {
    const char* name;
    const char* usage;
    std::function<int(const QStringList& arguments)> run;
};

// Each command file registers itself with a static Registration.
void registerCommand(Command command);
const QList<Command>& commands();

struct Registration {
    explicit Registration(Command command) { registerCommand(std::move(command)); }
};

// Output helpers: results go to stdout, messages to stderr, both UTF-8.
void out(const QString& line);
void err(const QString& line);

} // namespace kn::cli
