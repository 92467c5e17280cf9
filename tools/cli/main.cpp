#include "cli_command.h"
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

void out(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace kn::cli

namespace {
void printUsage() {
    kn::cli::err(QStringLiteral("usage: kerbnote-companion-cli <command> [arguments]\ncommands:"));
    for (const kn::cli::Command& command : kn::cli::commands())
        kn::cli::err(QStringLiteral("  ") + QString::fromUtf8(command.usage));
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
        printUsage();
        return arguments.isEmpty() ? 2 : 0;
    }
    const QString name = arguments.takeFirst();
    for (const kn::cli::Command& command : kn::cli::commands()) {
        if (name == QLatin1String(command.name))
            return command.run(arguments);
    }
    kn::cli::err(QStringLiteral("unknown command: %1").arg(name));
    printUsage();
    return 2;
}
