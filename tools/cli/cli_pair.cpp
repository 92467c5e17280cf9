// kerbnote-companion-cli pair CODE: pairs this computer with the phone's
// six-digit code without the window, for computers without a display. The
// session is stored exactly as the pairing window stores it: the code is
// redeemed through the pairing client and the tokens go to the auth manager,
// which keeps the refresh token in the system's credential store; the previous
// pairing's offline queue and seen results are cleared as the running program
// clears them.
#include "cli_command.h"
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/app_environment.h"
#include "platform/backend_settings.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/qt/qt_http_client.h"
#include "platform/support_folder.h"
#include "sync/offline_queue.h"
#include "sync/synced_guids_store.h"
#include "update/package_context.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

using namespace kn;

// The running process, except that it names the companion's executable as its
// own: the install marker that makes a stored session count lives beside the
// companion (installed side by side with this tool, or in the build tree's src/).
class CompanionEnvironment final : public AppEnvironment {
public:
    CompanionEnvironment() {
        const QDir here(QCoreApplication::applicationDirPath());
#if defined(Q_OS_WIN)
        const QString name = QStringLiteral("kerbnote-companion.exe");
#else
        const QString name = QStringLiteral("kerbnote-companion");
#endif
        for (const QString& candidate :
             {here.filePath(name), here.filePath(QStringLiteral("../src/") + name)}) {
            if (QFileInfo(candidate).isExecutable()) {
                m_executable = QFileInfo(candidate).canonicalFilePath();
                return;
            }
        }
        m_executable = m_process.executablePath();
    }
    QString executablePath() const override {
        return m_executable;
    }
    std::optional<QString> environmentValue(const QString& name) const override {
        return m_process.environmentValue(name);
    }
    std::optional<QString> documentsFolder() const override {
        return m_process.documentsFolder();
    }
    QString homeFolder() const override {
        return m_process.homeFolder();
    }

private:
    ProcessEnvironment m_process;
    QString m_executable;
};

QString failureText(const PairingException& e) {
    switch (e.kind()) {
    case PairingErrorKind::invalidCode:
        return QStringLiteral("the code is wrong or has expired; ask the phone for a new one");
    case PairingErrorKind::rateLimited:
        return QStringLiteral("too many attempts; try again in a few minutes");
    case PairingErrorKind::network:
        return QStringLiteral("the pairing service cannot be reached");
    case PairingErrorKind::revoked:
    case PairingErrorKind::unknown:
        break;
    }
    return e.message();
}

QCoro::Task<int> pair(QString code) {
    SystemClock clock;
    CompanionEnvironment environment;
    const std::unique_ptr<CredentialStore> credentialStore = createCredentialStore();
    CredentialStore& credentials = *credentialStore;
    QtHttpClient http;
    const BackendSettings settings = BackendSettings::fromBuildConfig();
    if (const std::optional<QString> problem = settings.baseUrlProblem()) {
        cli::err(QStringLiteral("pair: %1").arg(*problem));
        co_return 1;
    }
    PairingClient pairingClient(http, settings, clock);
    AuthManager auth(
        pairingClient, credentials, environment, [] { return PackageContext::detect().isMsix(); }, clock);
    OfflineQueue queue([] { return std::optional<QString>(); });
    SyncedGuidsStore syncedGuids;
    auth.setOnSessionReset([&]() -> QCoro::Task<> {
        co_await queue.clear();
        co_await syncedGuids.clear();
    });
    try {
        const CompanionSessionTokens tokens = co_await pairingClient.redeem(code);
        const QString user = tokens.user;
        co_await auth.acceptRedeemedTokens(tokens);
        cli::out(QStringLiteral("paired with user %1").arg(user));
        co_return 0;
    } catch (const PairingException& e) {
        cli::err(QStringLiteral("pair: %1").arg(failureText(e)));
    } catch (const std::exception& e) {
        cli::err(QStringLiteral("pair: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return 1;
}

int runPair(const QStringList& arguments) {
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const QString code = arguments.size() == 1 ? arguments.first().trimmed() : QString();
    if (!sixDigits.match(code).hasMatch()) {
        cli::err(
            QStringLiteral("usage: kerbnote-companion-cli pair CODE   (the six digits the phone shows)"));
        return 2;
    }
    return QCoro::waitFor(pair(code));
}

const cli::Registration registration({
    "pair",
    "pair CODE         pair this computer with the six-digit code the phone shows, without the window",
    runPair,
});

} // namespace
