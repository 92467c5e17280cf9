// kerbnote-backend-gateway: the companion's backend on this machine, in front of
// the PostgreSQL database that scripts/dev-backend runs. Configured from the
// environment (see GatewayConfig::fromEnvironment).
#include "gateway.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kerbnote-backend-gateway"));

    QString error;
    const std::optional<kn::backend::GatewayConfig> config =
        kn::backend::GatewayConfig::fromEnvironment(&error);
    if (!config) {
        std::fprintf(stderr, "kerbnote-backend-gateway: %s\n", qPrintable(error));
        return 2;
    }
    kn::backend::Gateway gateway(*config);
    if (!gateway.start(&error)) {
        std::fprintf(stderr, "kerbnote-backend-gateway: %s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "kerbnote-backend-gateway: listening on %s\n", qPrintable(gateway.baseUrl()));

    // SIGTERM and SIGINT end the event loop, so that connections close cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    return app.exec();
}
