#pragma once

#include "presenters/panel_state.h"
#include "sync/supabase_sync_client.h"
#include "sync/sync_outcome.h"
#include "util/run_detached.h"
#include "watcher/lmu_folder_locator.h"
#include "watcher/lmu_player_locator.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

namespace kn {

// What the control panel needs from the orchestrator: its values and change
// notification, the operations its buttons call, the pending re-pair request
// and the session check. OrchestratorPanelSource adapts the orchestrator to it.
class ControlPanelSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Answers whether a suspicious folder is to be used anyway.
    using ConfirmSuspicious = std::function<QCoro::Task<bool>(LmuFolderProbe probe)>;

    virtual PanelState state() const = 0;
    // Newest first, at most 200.
    virtual QList<ActivityEvent> recentActivity() const = 0;

    // Status tab.
    // The report of the scan, or nothing when no scan was started.
    virtual QCoro::Task<std::optional<ScanReport>> scanNow() = 0;
    virtual QCoro::Task<> retryQueueNow() = 0;
    virtual QCoro::Task<> pickLmuFolder(ConfirmSuspicious confirmSuspicious) = 0;

    // Settings tab.
    virtual QCoro::Task<> refreshSessionStatus() = 0;
    virtual QCoro::Task<CompanionDataWipe> eraseAllCompanionData() = 0;
    // The auth manager's local sign-out: no call to the backend.
    virtual QCoro::Task<> signOutLocal() = 0;

    // Frame.
    virtual bool rePairConfirmationPending() const = 0;
    virtual QCoro::Task<> confirmRePair() = 0;
    virtual void cancelRePairConfirmation() = 0;
    // Asks the auth manager to validate the session; not awaited (it throttles and merges by itself).
    virtual void validateSession() = 0;

signals:
    // Emitted synchronously after every change of the orchestrator's state.
    void changed();
};

// The adapter for any orchestrator with the members the panel uses
// (CompanionOrchestrator).
template <typename Orchestrator> class OrchestratorPanelSource final : public ControlPanelSource {
public:
    explicit OrchestratorPanelSource(Orchestrator& orchestrator, QObject* parent = nullptr)
        : ControlPanelSource(parent), m_orchestrator(orchestrator) {
        QObject::connect(&orchestrator, &Orchestrator::changed, this, &ControlPanelSource::changed);
    }
    PanelState state() const override {
        const Orchestrator& o = m_orchestrator;
        return PanelState{.watchedFolder = o.watchedFolder(),
                          .authState = o.authState(),
                          .scanProgress = o.scanProgress(),
                          .lastScanReport = o.lastScanReport(),
                          .playerFailure = o.playerFailure(),
                          .queueDepth = o.queueDepth(),
                          .isScanning = o.isScanning(),
                          .linked = o.linkedUserId().has_value()};
    }
    QList<ActivityEvent> recentActivity() const override { return m_orchestrator.recentActivity(); }
    QCoro::Task<std::optional<ScanReport>> scanNow() override { return m_orchestrator.scanNow(); }
    QCoro::Task<> retryQueueNow() override { co_await m_orchestrator.retryQueueNow(); }
    QCoro::Task<> pickLmuFolder(ConfirmSuspicious confirmSuspicious) override {
        co_await m_orchestrator.pickLmuFolder(std::move(confirmSuspicious));
    }
    QCoro::Task<> refreshSessionStatus() override { return m_orchestrator.refreshSessionStatus(); }
    QCoro::Task<CompanionDataWipe> eraseAllCompanionData() override {
        return m_orchestrator.eraseAllCompanionData();
    }
    QCoro::Task<> signOutLocal() override { return m_orchestrator.authManager().signOutLocal(); }

    bool rePairConfirmationPending() const override { return m_orchestrator.rePairConfirmationPending(); }
    QCoro::Task<> confirmRePair() override { return m_orchestrator.confirmRePair(); }
    void cancelRePairConfirmation() override { m_orchestrator.cancelRePairConfirmation(); }
    void validateSession() override {
        runDetached(m_orchestrator.authManager().validateSession(), QStringLiteral("session check"), lcAuth,
                    this);
    }
    Orchestrator& orchestrator() const { return m_orchestrator; }

private:
    Orchestrator& m_orchestrator;
};

} // namespace kn
