#pragma once

#include "ui/panel_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QDialog;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kn {

class AppLocalizations;
class ControlPanelSource;
class PillSwitcher;
class SettingsTab;
class StatusHeader;
class StatusTab;
class UpdateChecker;
class UpdateNotice;
class WindowManager;

// The screen while the computer is paired: the frame of the control panel.
// Keeps the session validated while the window is in use, re-renders when the
// orchestrator or the update checker changes (bursts merged into one render),
// fits the window's height to the body, switches the two tabs and asks for
// confirmation of a re-pair requested from the tray.
class ControlPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kValidationInterval{900};

    struct Options {
        std::chrono::milliseconds validationInterval = kValidationInterval;
    };

    // `window` is the top-level window the panel is shown in: the panel follows
    // its close, minimise, restore and focus events. `windowManager` answers
    // whether it is visible and sizes it.
    ControlPanel(PanelContext context, QWidget* window, WindowManager& windowManager, Options options,
                 QWidget* parent = nullptr);
    ~ControlPanel() override;

    void applyTexts(const AppLocalizations& texts);

    int selectedTab() const { return m_selectedTab; }
    bool isValidationTimerRunning() const { return m_validationTimer.isActive(); }
    bool rePairDialogOpen() const { return m_rePairDialogOpen; }
    double lastAppliedHeight() const { return m_lastAppliedHeight; }
    int renderCount() const { return m_renderCount; }

    // The frame's steps, public for tests.
    void _fireValidate();
    void _startTimer();
    void _startTimerIfVisible();
    void _stopTimer();
    void _scheduleResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markDirty();
    void render();
    void selectTab(int index);
    void _onOrchestratorChanged();
    QCoro::Task<> _askRePairConfirmation();
    void applyResize();
    int bodyHeight() const;

    // Declared first: the parts keep a reference to it.
    PanelContext m_context;
    ControlPanelSource& m_source;
    UpdateChecker& m_updateChecker;
    QPointer<QWidget> m_window;
    WindowManager& m_windowManager;
    Options m_options;
    const AppLocalizations* m_texts = nullptr;

    QTimer m_validationTimer;
    bool m_rePairDialogOpen = false;
    QPointer<QDialog> m_rePairDialog;
    bool m_dirty = false;
    int m_renderCount = 0;
    int m_selectedTab = 0;
    double m_lastAppliedHeight = 0.0;
    bool m_resizePending = false;
    int m_viewHeightAtSchedule = 0;

    QScrollArea* m_scroll;
    QWidget* m_body;
    UpdateNotice* m_updateNotice;
    StatusHeader* m_statusHeader;
    PillSwitcher* m_tabs;
    QStackedWidget* m_tabBodies;
    StatusTab* m_statusTab;
    SettingsTab* m_settingsTab;
    QLabel* m_versionFooter;
};

} // namespace kn
