/*
 * StatusWindow builds its labels, code field and buttons once, and render() recomputes every text,
 * visibility and enabled state from the attached orchestrator; before attach() it shows the
 * unknown state. attach() stores the orchestrator and pairing client and re-renders on each
 * changed signal. Scan, retry and pair() each start a coroutine through runDetached and return at
 * once. While a pairing coroutine runs, m_pairing blocks a second redemption until the coroutine
 * reports back. Closing hides the window except while the session is being saved.
 */
#include "app/status_window.h"

#include "orchestrator/companion_orchestrator.h"
#include "pairing/pairing_client.h"
#include "util/log_redaction.h"
#include "util/run_detached.h"
#include "util/shared_task.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kn {

namespace {

// offline and offlineBoot share one text; unknown and any unlisted value reach the final
// "Starting…" return.
QString sessionText(AuthState state) {
    switch (state) {
    case AuthState::paired:
        return QStringLiteral("Paired");
    case AuthState::offline:
    case AuthState::offlineBoot:
        return QStringLiteral("Paired, offline");
    case AuthState::revoked:
        return QStringLiteral("Session revoked \u2014 pair again");
    case AuthState::unpaired:
        return QStringLiteral("Not paired");
    case AuthState::unknown:
        break;
    }
    return QStringLiteral("Starting\u2026");
}

} // namespace

StatusWindow::StatusWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusWindow"));
    // No orchestrator is attached yet, so the label starts with the unknown state's text.
    m_session = new QLabel(sessionText(AuthState::unknown), this);
    m_session->setObjectName(QStringLiteral("sessionLabel"));
    m_folder = new QLabel(this);
    m_folder->setObjectName(QStringLiteral("folderLabel"));
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_queue = new QLabel(this);
    m_queue->setObjectName(QStringLiteral("queueLabel"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);

    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setAccessibleName(QStringLiteral("Pairing code"));
    m_code->setPlaceholderText(QStringLiteral("6-digit code from the KerbNote app"));
    // The length cap and the pattern, which also accepts 0 to 5 digits so partial input can be
    // typed, limit typed input to six digits; pair() still checks for exactly six.
    m_code->setMaxLength(6);
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code));
    m_pair = new QPushButton(QStringLiteral("Pair"), this);
    m_pair->setObjectName(QStringLiteral("pairButton"));
    m_scanNow = new QPushButton(QStringLiteral("Scan now"), this);
    m_scanNow->setObjectName(QStringLiteral("scanNowButton"));
    m_retryNow = new QPushButton(QStringLiteral("Retry now"), this);
    m_retryNow->setObjectName(QStringLiteral("retryNowButton"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Session:"), m_session);
    form->addRow(QStringLiteral("Watching:"), m_folder);
    form->addRow(QStringLiteral("Queued uploads:"), m_queue);
    auto* pairRow = new QHBoxLayout;
    pairRow->addWidget(m_code);
    pairRow->addWidget(m_pair);
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_scanNow);
    actions->addWidget(m_retryNow);
    actions->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(pairRow);
    layout->addLayout(actions);
    layout->addWidget(m_message);
    layout->addStretch();

    connect(m_pair, &QPushButton::clicked, this, &StatusWindow::pair);
    connect(m_code, &QLineEdit::returnPressed, this, &StatusWindow::pair);
    // m_orchestrator is a QPointer, so a click after the orchestrator is destroyed does nothing.
    // The coroutine lambda captures nothing and takes the pointer as a parameter, so the pointer
    // lives in the coroutine frame and not in the temporary lambda that ends with this statement.
    connect(m_scanNow, &QPushButton::clicked, this, [this] {
        if (m_orchestrator)
            runDetached(
                [](CompanionOrchestrator* o) -> QCoro::Task<> { co_await o->scanNow(); }(m_orchestrator),
                QStringLiteral("scan now"), lcAgent, this);
    });
    connect(m_retryNow, &QPushButton::clicked, this, [this] {
        if (m_orchestrator)
            runDetached([](CompanionOrchestrator* o) -> QCoro::Task<> { co_await o->retryQueueNow(); }(
                                                         m_orchestrator),
                        QStringLiteral("retry now"), lcAgent, this);
    });
    render();
}

void StatusWindow::attach(CompanionOrchestrator& orchestrator, PairingClient& pairingClient) {
    m_orchestrator = &orchestrator;
    m_pairingClient = &pairingClient;
    // render() runs on every change and once at once, so the window does not wait for the first
    // change.
    connect(&orchestrator, &CompanionOrchestrator::changed, this, &StatusWindow::render);
    render();
}

void StatusWindow::render() {
    const CompanionOrchestrator* o = m_orchestrator;
    const AuthState state = o ? o->authState() : AuthState::unknown;
    const bool usable = isUsable(state);
    m_session->setText(sessionText(state));
    // The watched folder wins; otherwise a player failure is named; otherwise "Nothing" is shown.
    if (o && o->watchedFolder())
        m_folder->setText(
            QStringLiteral("%1 (driver %2)").arg(*o->watchedFolder(), o->driverName().value_or(QString())));
    else if (o && o->playerFailure())
        m_folder->setText(QStringLiteral("Nothing (%1)").arg(toString(*o->playerFailure())));
    else
        m_folder->setText(QStringLiteral("Nothing"));
    m_queue->setText(QString::number(o ? o->queueDepth() : 0));
    // The pairing row appears only with an orchestrator and only when unpaired or revoked; Pair
    // stays disabled while a redemption runs.
    const bool showPairing = o && (state == AuthState::unpaired || state == AuthState::revoked);
    m_code->setVisible(showPairing);
    m_pair->setVisible(showPairing);
    m_pair->setEnabled(!m_pairing);
    m_scanNow->setVisible(usable);
    // Scan now is disabled while a scan runs, so repeated clicks do not queue further scans.
    m_scanNow->setEnabled(o && !o->isScanning());
    m_retryNow->setVisible(usable);
}

void StatusWindow::pair() {
    // Ignores a second submission while one is running, and any submission before attach().
    if (m_pairing || !m_orchestrator || !m_pairingClient)
        return;
    const QString code = m_code->text().trimmed();
    // For example "12345" shows the hint and nothing is sent to the pairing client.
    if (code.size() != 6) {
        m_message->setText(QStringLiteral("Enter the 6-digit code that the KerbNote app shows."));
        return;
    }
    // Set and rendered before the coroutine starts, so Pair is already disabled while the code is
    // redeemed.
    m_pairing = true;
    m_message->setText(QStringLiteral("Pairing\u2026"));
    render();
    runDetached(
        [](QPointer<StatusWindow> self, QString code) -> QCoro::Task<> {
            QString message;
            try {
                CompanionSessionTokens tokens = co_await self->m_pairingClient->redeem(code);
                throwIfDestroyed(self);
                // The tokens reach the auth manager only after redemption succeeded; a failure in
                // either await lands in the catch blocks, and its message is shown to the user.
                co_await self->m_orchestrator->authManager().acceptRedeemedTokens(std::move(tokens));
                message = QStringLiteral("Paired.");
            } catch (const PairingException& error) {
                message = error.message();
            } catch (const OperationCancelled&) {
                co_return;
            } catch (const std::exception& error) {
                message = QString::fromUtf8(error.what());
            }
            // After any outcome except cancellation, a destroyed window ends the coroutine before
            // any widget is touched.
            if (!self)
                co_return;
            self->m_pairing = false;
            // The code field is cleared after success and after failure alike.
            self->m_code->clear();
            self->m_message->setText(message);
            self->render();
        }(this, code),
        QStringLiteral("pairing"), lcAgent, this);
}

void StatusWindow::closeEvent(QCloseEvent* event) {
    // The companion lives in the tray; only its Quit ends it. A log-off is never held up.
    if (qApp->isSavingSession()) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the widget and its state alive; hide() only takes it off the
    // screen.
    event->ignore();
    hide();
}

} // namespace kn
