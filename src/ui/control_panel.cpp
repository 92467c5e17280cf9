/*
 * Builds the paired-state panel inside a scroll area and keeps three loops going: a
 * session-validation timer tied to the window's visibility, a deferred render that merges change
 * notifications from the source and the update checker, and a deferred refit of the window height
 * through AutoFit. Window and viewport events arrive through eventFilter, which drives both the
 * timer and the refit. A pending re-pair request from the source opens one confirmation dialog at
 * a time and sends its answer back to the source. The child parts render only after applyTexts has
 * supplied texts.
 */
#include "ui/control_panel.h"

#include "l10n/app_localizations.h"
#include "platform/gui/dialog_answer.h"
#include "platform/window_manager.h"
#include "ui/auto_fit.h"
#include "ui/control_panel_source.h"
#include "ui/settings_tab.h"
#include "ui/status_header.h"
#include "ui/status_tab.h"
#include "ui/update_notice.h"
#include "ui/widgets.h"
#include "update/update_checker.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <cmath>

namespace kn {

ControlPanel::ControlPanel(PanelContext context, QWidget* window, WindowManager& windowManager,
                           Options options, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_source(m_context.source),
      m_updateChecker(m_context.updateChecker), m_window(window), m_windowManager(windowManager),
      m_options(options) {
    setObjectName(QStringLiteral("controlPanel"));
    setAttribute(Qt::WA_StyledBackground);

    // The scroll area fills the panel edge to edge; with widgetResizable the body follows the
    // viewport's width, so only vertical scrolling remains.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("panelScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("panelBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(24, 20, 24, 16);
    body->setSpacing(16);

    // 1. The update notice, while an update is available.
    m_updateNotice = new UpdateNotice(m_context, m_body);
    body->addWidget(m_updateNotice);

    // 2. The status header.
    m_statusHeader = new StatusHeader(m_context, m_body);
    body->addWidget(m_statusHeader);

    // 3. The tab switcher.
    m_tabs = new PillSwitcher(QStringLiteral("tabStatus"), QStringLiteral("tabSettings"), m_body);
    m_tabs->setObjectName(QStringLiteral("tabSwitcher"));
    m_tabs->setIcons(QStringLiteral("radar"), QStringLiteral("tune"));
    connect(m_tabs, &PillSwitcher::chosen, this, &ControlPanel::selectTab);
    body->addWidget(m_tabs);

    // 4. Both tab bodies, kept alive together; the area is as tall as the taller one.
    m_tabBodies = new QStackedWidget(m_body);
    m_tabBodies->setObjectName(QStringLiteral("tabBodies"));
    // The tabs get no parent here; addWidget reparents them to the stack, which then owns them.
    m_statusTab = new StatusTab(m_context);
    m_settingsTab = new SettingsTab(m_context);
    m_tabBodies->addWidget(m_statusTab);
    m_tabBodies->addWidget(m_settingsTab);
    body->addWidget(m_tabBodies);

    // 5. The version footer.
    m_versionFooter = new QLabel(m_body);
    m_versionFooter->setObjectName(QStringLiteral("versionFooter"));
    m_versionFooter->setAlignment(Qt::AlignCenter);
    body->addWidget(m_versionFooter);
    // The trailing stretch keeps the parts packed at the top when the viewport is taller than the
    // body.
    body->addStretch(1);
    m_scroll->setWidget(m_body);

    // Start: window events, the two observed objects, a first validation and the timer.
    m_validationTimer.setInterval(m_options.validationInterval);
    connect(&m_validationTimer, &QTimer::timeout, this, &ControlPanel::_fireValidate);
    if (m_window)
        m_window->installEventFilter(this);
    // Viewport resizes, such as a width change that rewraps text, reach eventFilter and schedule a
    // refit.
    m_scroll->viewport()->installEventFilter(this);
    connect(&m_source, &ControlPanelSource::changed, this, [this] {
        markDirty();
        _onOrchestratorChanged();
    });
    connect(&m_updateChecker, &UpdateChecker::changed, this, &ControlPanel::markDirty);
    // The first check runs at once whatever the visibility; the timer starts only if the window
    // manager already reports the window visible.
    _fireValidate();
    _startTimerIfVisible();
}

ControlPanel::~ControlPanel() {
    _stopTimer();
    if (m_window)
        m_window->removeEventFilter(this);
    // An open dialog ends with the panel, unanswered.
    delete m_rePairDialog.data();
}

// Only a pointer to texts is kept, so the AppLocalizations object must outlive the panel or be
// replaced by a later call; until the first call, render skips the parts.
void ControlPanel::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    m_tabs->setLabels(texts.tabStatus(), texts.tabSettings());
    m_versionFooter->setText(texts.versionFooter(QLatin1String(kAppVersion)));
    m_updateNotice->applyTexts(texts);
    m_statusHeader->applyTexts(texts);
    m_statusTab->applyTexts(texts);
    m_settingsTab->applyTexts(texts);
    // Renders at once instead of through markDirty, so the new language does not wait for the
    // deferred render.
    render();
}

// --- Session validation

void ControlPanel::_fireValidate() {
    m_source.validateSession();
}

void ControlPanel::_startTimer() {
    // Restarts the full interval from now, so a restore pushes the next timed check a whole
    // interval away.
    m_validationTimer.stop();
    m_validationTimer.start();
}

void ControlPanel::_startTimerIfVisible() {
    if (m_windowManager.isVisible())
        _startTimer();
}

void ControlPanel::_stopTimer() {
    m_validationTimer.stop();
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close: // the window is being hidden to the tray
        case QEvent::Hide:  // or hidden from the tray's menu: a hidden window checks nothing
            _stopTimer();
            break;
        case QEvent::WindowStateChange: {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            // isMinimized already reflects the new state; only a change out of the minimised state
            // checks at once and restarts the timer, while other state changes such as maximise
            // leave it alone.
            if (m_window->isMinimized()) {
                _stopTimer();
            } else if (change->oldState() & Qt::WindowMinimized) {
                _fireValidate();
                _startTimer();
            }
            break;
        }
        // Every activation asks for a check and does not start the timer; the source's
        // validateSession merges repeated requests.
        case QEvent::WindowActivate:
            _fireValidate();
            break;
        default:
            break;
        }
    } else if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        _scheduleResize();
    }
    // Events are only observed: the base filter's answer is passed through, so nothing is consumed
    // here.
    return QWidget::eventFilter(watched, event);
}

// --- Re-rendering

void ControlPanel::markDirty() {
    // m_dirty is the guard: the first notification posts one zero-delay callback, and later ones
    // return until render clears the flag.
    if (m_dirty)
        return;
    m_dirty = true;
    // Every notification of one burst lands in the same render.
    QTimer::singleShot(0, this, [this] {
        // A direct render, from applyTexts, between posting and firing clears the flag, so the
        // callback then does nothing.
        if (m_dirty)
            render();
    });
}

void ControlPanel::render() {
    // Cleared before the parts render, so notifications raised while rendering schedule a fresh
    // pass.
    m_dirty = false;
    ++m_renderCount;
    if (m_texts) {
        m_updateNotice->render();
        m_statusHeader->render();
        m_statusTab->render();
        m_settingsTab->render();
    }
    // The tab selection is reapplied on every render, even before any texts have arrived.
    m_tabs->setSelected(m_selectedTab);
    m_tabBodies->setCurrentIndex(m_selectedTab);
    // Rendered content can change the body's height, so every render ends by asking for a refit.
    _scheduleResize();
}

void ControlPanel::selectTab(int index) {
    if (index == m_selectedTab)
        return;
    m_selectedTab = index;
    // A tab change alone does not refit the window; the next notification does.
    m_tabs->setSelected(index);
    m_tabBodies->setCurrentIndex(index);
}

// --- Re-pair confirmation

void ControlPanel::_onOrchestratorChanged() {
    // The open flag is set before the deferred open, so change notifications that arrive while the
    // dialog is queued or shown do not start a second one.
    if (!m_source.rePairConfirmationPending() || m_rePairDialogOpen)
        return;
    m_rePairDialogOpen = true;
    // After the current frame, so that the panel is drawn below the dialog.
    QTimer::singleShot(
        0, this, [this] { runDetached(_askRePairConfirmation(), QStringLiteral("re-pair"), lcAgent, this); });
}

QCoro::Task<> ControlPanel::_askRePairConfirmation() {
    // The coroutine may resume after the panel's destructor has deleted the dialog; the QPointer
    // is checked before any member is touched.
    const QPointer<ControlPanel> self(this);
    // Before applyTexts, the dialog falls back to the English texts.
    const AppLocalizations* texts = m_texts ? m_texts : &lookupAppLocalizations(QStringLiteral("en"));
    QDialog* dialog = confirmationDialog(m_window ? m_window.data() : this, QStringLiteral("rePair"),
                                         {.title = texts->rePairDialogTitle(),
                                          .text = texts->rePairDialogBody(),
                                          .cancel = texts->dialogCancel(),
                                          .confirm = texts->rePairDialogConfirm()},
                                         false);
    m_rePairDialog = dialog;
    const std::optional<int> result = co_await answerOf(dialog);
    // A panel that goes away with its dialog answers nothing.
    if (!self)
        co_return;
    m_rePairDialogOpen = false;
    // An empty result clears the open flag but leaves the request pending in the source, so the
    // next change notification asks again.
    if (!result)
        co_return;
    // deleteLater defers the dialog's deletion to the event loop.
    if (m_rePairDialog)
        m_rePairDialog->deleteLater();
    // Accepted awaits the source's re-pair; any other answer code cancels the request.
    if (*result == QDialog::Accepted)
        co_await m_source.confirmRePair();
    else
        m_source.cancelRePairConfirmation();
}

// --- Window height

int ControlPanel::bodyHeight() const {
    QLayout* layout = m_body->layout();
    const int width = m_scroll->viewport()->width();
    // Once the viewport has a width, the height for that width counts wrapped text; before that
    // the layout's size hint is used.
    if (layout->hasHeightForWidth() && width > 0)
        return layout->totalHeightForWidth(width);
    return layout->totalSizeHint().height();
}

void ControlPanel::_scheduleResize() {
    // At most one refit per event-loop turn; the viewport height is sampled now and paired later
    // with the window height that applyResize reads.
    if (m_resizePending)
        return;
    m_resizePending = true;
    m_viewHeightAtSchedule = m_scroll->viewport()->height();
    QTimer::singleShot(0, this, &ControlPanel::applyResize);
}

void ControlPanel::applyResize() {
    m_resizePending = false;
    // A hidden panel is not fitted; the pending flag is already cleared, so the next schedule
    // still posts.
    if (!isVisible())
        return;
    const int body = bodyHeight();
    if (body <= 0)
        return;
    const QSize window = m_windowManager.size();
    // Example: body 500, window 640 and viewport 580 give 500 + 60 = 560; a body of 200 would give
    // 260, raised to the minimum of 320.
    const double desired = AutoFit::desiredHeight(body, window.height(), m_viewHeightAtSchedule);
    // Changes under one pixel are dropped; the last height starts at 0 and a desired height is at
    // least 320, so the first visible fit always applies.
    if (!AutoFit::shouldApply(desired, m_lastAppliedHeight))
        return;
    m_lastAppliedHeight = desired;
    // Only the height changes: the window's current width is kept, and the height is rounded to
    // whole pixels.
    m_windowManager.setSize(QSize(window.width(), int(std::lround(desired))));
}

} // namespace kn
