/*
 * Builds the sync test rig: a SyncController wired to an auth manager, offline queue, synced-GUID
 * store and sync client, whose getter and callback lambdas read and write the rig's public fields.
 * Tests adopt a session, optionally install the session reset, drive the controller and then
 * inspect what was recorded. The destructor waits up to ten seconds for any refreshes the
 * revocation callback started.
 */
#include "support/sync_rig.h"

#include <QDir>
#include <QTest>

namespace kn::test {

// Synced and queued outcomes carry no extra text; anything else is read as a skip, so a parseError
// skip with detail "bad line" gives "skip parseError: bad line".
QString describe(const SyncOutcome& outcome) {
    if (std::holds_alternative<SyncedOutcome>(outcome))
        return QStringLiteral("synced");
    if (std::holds_alternative<QueuedOutcome>(outcome))
        return QStringLiteral("queued");
    const auto& skipped = std::get<SkippedOutcome>(outcome);
    QString text = QStringLiteral("skip ") + toString(skipped.reason);
    if (skipped.detail)
        text += QStringLiteral(": ") + *skipped.detail;
    return text;
}

// Members are built in declaration order, so supportFolder, clock and pairingHttp exist before the
// clients that take them; the queue and GUID store lambdas read supportFolder only when called.
SyncRig::SyncRig(BackendSettings settings, QString folder, const Clock& clock,
                 std::chrono::milliseconds httpTimeout)
    : supportFolder(std::move(folder)), clock(clock), pairingHttp(httpTimeout),
      pairing(pairingHttp, settings, clock),
      auth(
          pairing, credentials, environment, [] { return false; }, clock),
      queue([this] { return userId(); }, [this] { return supportFolder; }),
      syncedGuids([this] { return supportFolder; }),
      syncClient(auth, std::make_unique<QtHttpClient>(httpTimeout), settings, clock),
      controller([this] { return authStateOverride.value_or(auth.currentState()); },
                 [this] { return driverName; }, [this] { return userId(); },
                 [this](const SyncOutcome& outcome, const QString& fileName) {
                     activity.append(ActivityRecord{outcome, fileName});
                     if (activityProbe)
                         activityProbe(activity.last());
                 },
                 [this]() -> QCoro::Task<> {
                     const QList<QueuedPayload> entries = co_await queue.pending();
                     lastQueueCount = entries.size();
                     ++queueRecounts;
                 },
                 [this](qint64 done, qint64 total) {
                     progress.append(ScanProgress{done, total});
                     if (progressProbe)
                         progressProbe(progress.last());
                 },
                 [this] {
                     // As the orchestrator does: the auth manager refreshes, without waiting.
                     ++revocations;
                     // Each refresh task is kept so waitForRefreshes can tell when it has ended,
                     // while the controller itself goes on without waiting.
                     m_refreshes.push_back(capture(auth.notifyServerRevoked()));
                 },
                 queue, syncClient, syncedGuids, clock, [this] { return auth.sessionGeneration(); }) {
    environment.executable = QDir(supportFolder).filePath(QStringLiteral("bin/kerbnote-companion"));
    environment.home = supportFolder;
}

SyncRig::~SyncRig() {
    waitForRefreshes();
}

void SyncRig::adoptSession(const QString& accessToken, const QString& refreshToken, const QString& user) {
    CompanionSessionTokens tokens;
    tokens.accessCredential = accessToken;
    tokens.refreshCredential = refreshToken;
    tokens.user = user;
    // A week ahead: no call needs a refresh first.
    tokens.expiresAt = addDuration(clock.now(), std::chrono::hours(24 * 7));
    // Any error from accepting the tokens ends the test process through qFatal, printing the error
    // text.
    const auto accepted = finish(auth.acceptRedeemedTokens(std::move(tokens)));
    if (accepted->error)
        qFatal("adopting the session failed: %s", qPrintable(accepted->errorText()));
}

std::optional<QString> SyncRig::userId() const {
    // Absent when hideUserId is set or no session is held; the queue and the controller both see
    // this same value.
    if (hideUserId || !auth.currentTokens())
        return std::nullopt;
    return auth.currentTokens()->user;
}

QString SyncRig::queueDir() const {
    return QDir(supportFolder).filePath(QStringLiteral("queue"));
}

QStringList SyncRig::queueFiles(const QString& pattern) const {
    return QDir(queueDir()).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

QString SyncRig::syncedGuidsFile() const {
    return QDir(supportFolder).filePath(QStringLiteral("synced_guids.txt"));
}

void SyncRig::installSessionReset() {
    // The reset empties the queue first, then the controller's seen GUIDs, awaiting each in turn.
    auth.setOnSessionReset([this]() -> QCoro::Task<> {
        co_await queue.clear();
        co_await controller.clearSeenGuids();
    });
}

bool SyncRig::waitForRefreshes(std::chrono::milliseconds timeout) {
    // Polls until every recorded refresh reports done and returns false if the timeout passes
    // first; with no refreshes recorded it returns true at once.
    return QTest::qWaitFor(
        [this] {
            for (const auto& refresh : m_refreshes)
                if (!refresh->done)
                    return false;
            return true;
        },
        int(timeout.count()));
}

} // namespace kn::test
