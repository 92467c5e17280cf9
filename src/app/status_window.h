#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kn {

class CompanionOrchestrator;
class PairingClient;

// The companion's window until the full screens take its place: whether the
// computer is paired, what is watched, the queue depth, and a field for the
// pairing code. Closing it only hides it; a log-off or shut-down is never refused.
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    explicit StatusWindow(QWidget* parent = nullptr);

    // Follows the orchestrator's state from now on.
    void attach(CompanionOrchestrator& orchestrator, PairingClient& pairingClient);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void render();
    void pair();

    QPointer<CompanionOrchestrator> m_orchestrator;
    PairingClient* m_pairingClient = nullptr;
    QLabel* m_session;
    QLabel* m_folder;
    QLabel* m_queue;
    QLabel* m_message;
    QLineEdit* m_code;
    QPushButton* m_pair;
    QPushButton* m_scanNow;
    QPushButton* m_retryNow;
    bool m_pairing = false;
};

} // namespace kn
