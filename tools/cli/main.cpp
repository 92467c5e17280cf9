#include "cli_command.h"
#include "util/log_redaction.h"
#include "util/logging.h"

#include <QCoreApplication>
#include <cstdio>

namespace kn::cli {

namespace {
QList<Command>& registry() {
    static QList<Command> list;
    return list;
}
} // namespace

void registerCommand(Command command) {
    registry().append(std::move(command));
}

const QList<Command>& commands() {
    return registry();
}

namespace {
// Lines carry names and texts from result files, folders and settings:
// written out, their control characters cannot split a line or reach the
// terminal as escape sequences. Tabs stay: they separate fields.
void writeLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = escapeControlCharacters(line, true).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void out(const QString& line) {
    writeLine(stdout, line);
}

void err(const QString& line) {
    writeLine(stderr, line);
}

} // namespace kn::cli

namespace {
// On stdout when asked for, on stderr after a mistake.
void printUsage(void (*print)(const QString&)) {
    print(QStringLiteral("usage: kerbnote-companion-cli <command> [arguments]"));
    print(QStringLiteral("commands:"));
    for (const kn::cli::Command& command : kn::cli::commands())
        print(QStringLiteral("  ") + QString::fromUtf8(command.usage));
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("KerbNote"));
    QCoreApplication::setApplicationName(QStringLiteral("KerbNote Companion"));
    // stdout carries the results; every log line goes to stderr.
    kn::installStderrLog();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") ||
        arguments.first() == QLatin1String("-h")) {
        if (arguments.isEmpty()) {
            printUsage(kn::cli::err);
            return 2;
        }
        printUsage(kn::cli::out);
        return 0;
    }
    const QString name = arguments.takeFirst();
    for (const kn::cli::Command& command : kn::cli::commands()) {
        if (name == QLatin1String(command.name))
            return command.run(arguments);
    }
    kn::cli::err(QStringLiteral("unknown command: %1").arg(name));
    printUsage(kn::cli::err);
    return 2;
}
