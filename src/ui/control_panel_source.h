#pragma once

#include "util/run_detached.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace kn {

// What the control panel's frame needs from the orchestrator: its change
// notification, the pending re-pair request and the session check.
// OrchestratorPanelSource adapts the orchestrator to it.
class ControlPanelSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool rePairConfirmationPending() const = 0;
    virtual QCoro::Task<> confirmRePair() = 0;
    virtual void cancelRePairConfirmation() = 0;
    // Asks the auth manager to validate the session; not awaited (it throttles and merges by itself).
    virtual void validateSession() = 0;

signals:
    // Emitted synchronously after every change of the orchestrator's state.
    void changed();
};

// The adapter for any orchestrator with the members the frame uses
// (CompanionOrchestrator): changed(), rePairConfirmationPending(),
// confirmRePair(), cancelRePairConfirmation() and authManager().
template <typename Orchestrator> class OrchestratorPanelSource final : public ControlPanelSource {
public:
    explicit OrchestratorPanelSource(Orchestrator& orchestrator, QObject* parent = nullptr)
        : ControlPanelSource(parent), m_orchestrator(orchestrator) {
        QObject::connect(&orchestrator, &Orchestrator::changed, this, &ControlPanelSource::changed);
    }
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
