/*
 * Implements the control panel's settings blocks and their confirmation dialogs. Each block
 * derives from SettingsBlock, which keeps the panel context and the active texts. Its updates are
 * split three ways: retranslate for fixed texts, render to turn state into widget state, and
 * restyle for theme-coloured icons and tiles. applyTexts runs retranslate and then render; palette
 * and style changes run restyle. Coroutines started by user actions first check a busy flag or an
 * open dialog and check a QPointer to their block after each await before touching members. They
 * report outcomes through the window's message area when it still exists, and read or change state
 * through the ControlPanelSource or the startup channel.
 */
#include "ui/settings_blocks.h"

#include "l10n/app_localizations.h"
#include "platform/gui/dialog_answer.h"
#include "platform/url_launcher.h"
#include "theme/kn_colors.h"
#include "ui/control_panel_source.h"
#include "ui/message_area.h"
#include "ui/panel_context.h"
#include "ui/toggle_switch.h"
#include "ui/widgets.h"
#include "util/errors.h"
#include "util/logging.h"
#include "util/run_detached.h"
#include "util/text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kn {

namespace {

constexpr int kIconSize = 18;

// paragraph and caption differ only in text style; both labels wrap.
QLabel* paragraph(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setProperty("textStyle", QStringLiteral("body"));
    label->setWordWrap(true);
    return label;
}

QLabel* caption(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setProperty("textStyle", QStringLiteral("caption"));
    label->setWordWrap(true);
    return label;
}

// Variant and danger are set as dynamic properties, for style sheet selectors to pick up.
QPushButton* button(const char* name, const char* variant, bool danger, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setProperty("variant", QLatin1String(variant));
    b->setProperty("danger", danger);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(kIconSize, kIconSize));
    return b;
}

// A button's label as written: "&" is a character here, not a keyboard shortcut marker.

// A button row that keeps its button at the left, at its natural width.
QHBoxLayout* leftAligned(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(widget);
    row->addStretch(1);
    return row;
}

// One frame of a turning arc, for a button that shows progress in place of its icon.
QIcon spinnerFrame(int angle, const QColor& color, qreal ratio) {
    // Sized in device pixels and tagged with the ratio, so the frame stays sharp: at ratio 1.5 the
    // 18-pixel icon is 27 device pixels.
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2.25);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Angles are in sixteenths of a degree. A 270° arc starting at -angle leaves a 90° gap that
    // moves clockwise as the angle grows, and the 2.5 inset keeps the 2.25-wide pen inside the
    // icon.
    painter.drawArc(QRectF(2.5, 2.5, kIconSize - 5, kIconSize - 5), -angle * 16, 270 * 16);
    return QIcon(pixmap);
}

// The frame shared by the two dialogs: title, content, then the buttons at the right.
QVBoxLayout* dialogFrame(QDialog* dialog, const QString& title, const char* titleName) {
    // Returns the layout so the caller adds its content and button row below the heading.
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QLatin1String(titleName));
    heading->setProperty("textStyle", QStringLiteral("headline"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    return layout;
}

} // namespace

// --- SettingsBlock

SettingsBlock::SettingsBlock(PanelContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_texts(&lookupAppLocalizations(QStringLiteral("en"))) {}

// Texts first, so that render's state-dependent texts come from the new language.
void SettingsBlock::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    retranslate();
    render();
}

// Runs restyle only for palette and style changes.
void SettingsBlock::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new theme: icons and tiles are drawn in the theme's colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Null once the window's message area is gone, so every caller checks before use.
MessageArea* SettingsBlock::messages() const {
    return m_context.messages.data();
}

// --- Linked phone

LinkedPhoneBlock::LinkedPhoneBlock(PanelContext& context, QWidget* parent)
    : SettingsBlock(context, parent), m_tile(new QLabel(this)), m_label(new QLabel(this)),
      m_check(new QToolButton(this)), m_spinner(new CircularSpinner(18, this)) {
    setObjectName(QStringLiteral("linkedPhoneBlock"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_tile->setObjectName(QStringLiteral("linkedPhoneTile"));
    m_tile->setFixedSize(36, 36);
    m_tile->setAlignment(Qt::AlignCenter);
    m_label->setObjectName(QStringLiteral("linkedPhoneLabel"));
    m_label->setProperty("textStyle", QStringLiteral("title"));
    m_check->setObjectName(QStringLiteral("linkCheckButton"));
    m_check->setCursor(Qt::PointingHandCursor);
    m_check->setIconSize(QSize(kIconSize, kIconSize));
    m_check->setFixedSize(32, 32);
    m_spinner->setObjectName(QStringLiteral("linkCheckSpinner"));
    m_spinner->hide();
    // The spinner takes the button's place without moving anything.
    auto* slot = new QWidget(this);
    slot->setFixedSize(32, 32);
    auto* stack = new QHBoxLayout(slot);
    stack->setContentsMargins(0, 0, 0, 0);
    // The button and the spinner share the one 32×32 slot; render keeps exactly one of them
    // visible.
    m_check->setParent(slot);
    m_spinner->setParent(slot);
    stack->addWidget(m_check, 0, Qt::AlignCenter);
    stack->addWidget(m_spinner, 0, Qt::AlignCenter);
    row->addWidget(m_tile);
    row->addWidget(m_label, 1);
    row->addWidget(slot);
    connect(m_check, &QToolButton::clicked, this,
            [this] { runDetached(_handleRefresh(), QStringLiteral("link check"), lcAgent, this); });
    retranslate();
    // Seeded before the first restyle, so the tile's colour matches the state without relying on
    // render's change check.
    m_linked = m_context.source.state().linked;
    restyle();
    render();
}

void LinkedPhoneBlock::retranslate() {
    m_check->setToolTip(m_texts->linkedPhoneCheckTooltip());
    m_check->setAccessibleName(m_texts->linkedPhoneCheckTooltip());
    m_spinner->setAccessibleName(m_texts->linkedPhoneChecking());
}

void LinkedPhoneBlock::render() {
    const bool linked = m_context.source.state().linked;
    // Restyle rebuilds the pixmap and a style sheet, so it runs only when the linked state
    // actually flips.
    if (linked != m_linked) {
        m_linked = linked;
        restyle();
    }
    m_label->setText(linked ? m_texts->linkedPhoneLinked() : m_texts->linkedPhoneNotLinked());
    m_check->setVisible(!m_refreshing);
    m_check->setEnabled(!m_refreshing);
    m_spinner->setVisible(m_refreshing);
}

void LinkedPhoneBlock::restyle() {
    const KnColors& c = KnColorsContext::c();
    const QColor color = m_linked ? c.success : c.textMuted;
    m_tile->setPixmap(
        themedIcon(QStringLiteral("smartphone"), color, 20).pixmap(QSize(20, 20), devicePixelRatioF()));
    // The tile's background is the icon colour at 14% opacity, written as #AARRGGBB.
    m_tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 10px; }")
                              .arg(withAlpha(color, 0.14).name(QColor::HexArgb)));
    m_label->setProperty("linked", m_linked);
    // Needed for the new "linked" property to change the label's style.
    repolish(m_label);
    m_check->setIcon(themedIcon(QStringLiteral("refresh"), c.textSecondary, kIconSize));
}

QCoro::Task<> LinkedPhoneBlock::_handleRefresh() {
    // A second click while a check runs is ignored; the button is also disabled and hidden then.
    if (m_refreshing)
        co_return;
    QPointer<LinkedPhoneBlock> self(this);
    m_refreshing = true;
    render();
    // The checking message is queued before the await and lasts kCheckingMessageDuration.
    if (MessageArea* area = messages())
        area->showMessage(m_texts->linkedPhoneChecking(), kCheckingMessageDuration);
    bool failed = false;
    try {
        co_await m_context.source.refreshSessionStatus();
    } catch (...) {
        // The auth manager turns refresh failures into states; what is left is unexpected.
        failed = true;
        logLine(lcAgent, QStringLiteral("Link check failed: %1").arg(errorText(std::current_exception())));
    }
    // The block went away during the refresh: nothing is shown.
    if (!self)
        co_return;
    m_refreshing = false;
    render();
    // On failure the spinner just stops and no message follows; the cause is only logged.
    if (!failed) {
        if (MessageArea* area = messages())
            area->showMessage(m_texts->linkedPhoneRefreshed(), kRefreshedMessageDuration);
    }
}

// --- Launch at sign-in

AutostartBlock::AutostartBlock(PanelContext& context, QWidget* parent)
    : SettingsBlock(context, parent), m_startupService(context.startupChannel),
      m_spinner(new CircularSpinner(18, this)), m_unsupported(caption("autostartUnsupported", this)),
      m_controls(new QWidget(this)), m_label(new QLabel(m_controls)), m_switch(new ToggleSwitch(m_controls)),
      m_caption(caption("autostartCaption", m_controls)),
      m_openSettings(button("openStartupSettingsButton", "outlined", false, m_controls)) {
    setObjectName(QStringLiteral("autostartBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_spinner->setObjectName(QStringLiteral("autostartSpinner"));
    layout->addWidget(m_spinner, 0, Qt::AlignLeft);
    layout->addWidget(m_unsupported);
    layout->addWidget(m_controls);

    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_label->setObjectName(QStringLiteral("autostartLabel"));
    m_label->setProperty("textStyle", QStringLiteral("body"));
    m_label->setWordWrap(true);
    // The label's mnemonic moves focus to the switch.
    m_label->setBuddy(m_switch);
    m_switch->setObjectName(QStringLiteral("autostartSwitch"));
    row->addWidget(m_label, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    controls->addLayout(row);
    controls->addWidget(m_caption);
    controls->addSpacing(6);
    controls->addLayout(leftAligned(m_openSettings));

    // A user's change only: the render sets the switch without asking anything.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        runDetached(_toggle(checked), QStringLiteral("launch at sign-in change"), lcAgent, this);
    });
    connect(m_openSettings, &QPushButton::clicked, this, &AutostartBlock::_openStartupSettings);
    retranslate();
    restyle();
    render();
    // Started after the first render, which shows only the spinner because the state is still
    // unknown.
    runDetached(_load(), QStringLiteral("launch at sign-in read"), lcAgent, this);
}

void AutostartBlock::retranslate() {
    m_unsupported->setText(m_texts->autostartFailed());
    m_label->setText(m_texts->autostartLabel());
    m_switch->setAccessibleName(m_texts->autostartLabel());
    setButtonLabel(m_openSettings, m_texts->autostartOpenSettings());
}

void AutostartBlock::render() {
    const std::optional<CompanionAutostartState> state = m_autostartState;
    // Three views that exclude each other: the spinner while the state is unknown, the unsupported
    // text, or the controls.
    m_spinner->setVisible(!state);
    m_unsupported->setVisible(state == CompanionAutostartState::unsupported);
    m_controls->setVisible(state && state != CompanionAutostartState::unsupported);
    if (!state || state == CompanionAutostartState::unsupported)
        return;
    const bool locked = state == CompanionAutostartState::lockedDisabled;
    // While a change runs, the switch keeps showing what the user asked for.
    if (!m_busy)
        m_switch->setChecked(state == CompanionAutostartState::enabled);
    // Locked means the user cannot change it here; the switch stays off and disabled.
    m_switch->setEnabled(!m_busy && !locked);
    m_caption->setText(locked ? m_texts->autostartLockedCaption() : m_texts->autostartCaption());
    // The settings button appears only when locked, as the place where the user can change it.
    m_openSettings->setVisible(locked);
}

void AutostartBlock::restyle() {
    m_openSettings->setIcon(
        themedIcon(QStringLiteral("settings"), KnColorsContext::c().textPrimary, kIconSize));
}

QCoro::Task<> AutostartBlock::_load() {
    QPointer<AutostartBlock> self(this);
    // Starts as unsupported, so a failed read shows the unsupported text instead of the spinner.
    CompanionAutostartState state = CompanionAutostartState::unsupported;
    try {
        state = co_await m_startupService.getState();
    } catch (...) {
        // Unreadable is shown as not available here rather than as a spinner for ever.
        logLine(lcAgent, QStringLiteral("Reading the launch at sign-in failed: %1")
                             .arg(errorText(std::current_exception())));
    }
    if (!self)
        co_return;
    // Written only once the block still exists; render then leaves the spinner.
    m_autostartState = state;
    render();
}

QCoro::Task<> AutostartBlock::_toggle(bool value) {
    // Clicks during a change are ignored; render has also disabled the switch.
    if (m_busy)
        co_return;
    QPointer<AutostartBlock> self(this);
    m_busy = true;
    render();
    std::optional<CompanionAutostartState> answer;
    try {
        // The service answers with the resulting state, which may differ from the request.
        answer = co_await m_startupService.setEnabled(value);
    } catch (...) {
        logLine(lcAgent, QStringLiteral("Changing the launch at sign-in failed: %1")
                             .arg(errorText(std::current_exception())));
    }
    if (!self)
        co_return;
    // No answer at all leaves the state as it was known.
    if (answer)
        m_autostartState = answer;
    // Cleared before render, so the switch snaps to the answered state; asking to enable and
    // getting lockedDisabled leaves it off and disabled.
    m_busy = false;
    render();
    MessageArea* area = messages();
    if (!area)
        co_return;
    // The message follows the answer, not the request.
    switch (answer.value_or(CompanionAutostartState::unsupported)) {
    case CompanionAutostartState::enabled:
        area->showMessage(m_texts->autostartEnabledSnack());
        break;
    case CompanionAutostartState::disabled:
        area->showMessage(m_texts->autostartDisabledSnack());
        break;
    case CompanionAutostartState::lockedDisabled:
    case CompanionAutostartState::unsupported:
        area->showMessage(m_texts->autostartFailed());
        break;
    }
}

void AutostartBlock::_openStartupSettings() {
    // A missing launcher and a refused open both count as failure and show a message.
    const bool opened =
        m_context.urlLauncher && m_context.urlLauncher->openUrl(QUrl(QString::fromLatin1(kStartupAppsPage)));
    if (opened)
        return;
    if (MessageArea* area = messages())
        area->showMessage(m_texts->autostartOpenSettingsFailed());
}

// --- Re-pair

RePairBlock::RePairBlock(PanelContext& context, QWidget* parent)
    : SettingsBlock(context, parent), m_body(paragraph("rePairText", this)),
      m_button(button("rePairButton", "outlined", true, this)) {
    setObjectName(QStringLiteral("rePairBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_body);
    layout->addLayout(leftAligned(m_button));
    connect(m_button, &QPushButton::clicked, this,
            [this] { runDetached(_confirmAndRePair(), QStringLiteral("local sign-out"), lcAgent, this); });
    retranslate();
    restyle();
}

RePairBlock::~RePairBlock() {
    // An open dialog goes with the block, unanswered.
    delete m_dialog.data();
}

void RePairBlock::retranslate() {
    m_body->setText(m_texts->rePairBody());
    setButtonLabel(m_button, m_texts->rePairButton());
}

// Nothing in this block depends on state.
void RePairBlock::render() {}

void RePairBlock::restyle() {
    m_button->setIcon(themedIcon(QStringLiteral("link_off"), KnColorsContext::c().error, kIconSize));
}

QCoro::Task<> RePairBlock::_confirmAndRePair() {
    // While the confirmation is open, further clicks do nothing.
    if (m_dialog)
        co_return;
    const QPointer<RePairBlock> self(this);
    // Parented to the window, not the block, which is why the destructor deletes it explicitly.
    const QPointer<QDialog> dialog = makeRePairDialog(*m_texts, window());
    m_dialog = dialog;
    const std::optional<int> result = co_await answerOf(dialog);
    // Unanswered: the dialog went with this block.
    if (!self || !result)
        co_return;
    // The answered dialog is released and m_dialog cleared, so a later click can open a new one.
    if (dialog)
        dialog->deleteLater();
    m_dialog = nullptr;
    // Only confirming signs out; Cancel or closing the dialog leaves the session as it was.
    if (*result == QDialog::Accepted)
        co_await m_context.source.signOutLocal();
}

QDialog* makeRePairDialog(const AppLocalizations& texts, QWidget* parent) {
    return confirmationDialog(parent, QStringLiteral("settingsRePair"),
                              {.title = texts.rePairDialogTitle(),
                               .text = texts.rePairDialogBody(),
                               .cancel = texts.dialogCancel(),
                               .confirm = texts.rePairDialogConfirm()},
                              true);
}

// --- Reset & uninstall

EraseAndUninstallBlock::EraseAndUninstallBlock(PanelContext& context, QWidget* parent)
    : SettingsBlock(context, parent), m_body(paragraph("eraseText", this)),
      m_button(button("eraseButton", "outlined", true, this)), m_spin(new QTimer(this)) {
    setObjectName(QStringLiteral("eraseBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_body);
    layout->addLayout(leftAligned(m_button));
    // 40 ms ticks at 24° each make one full turn in 15 ticks, 600 ms.
    m_spin->setInterval(40);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Kept within 0 to 359; 348 plus 24 gives 12.
        m_spinAngle = (m_spinAngle + 24) % 360;
        restyle();
    });
    connect(m_button, &QPushButton::clicked, this,
            [this] { runDetached(_handleEraseAndUninstall(), QStringLiteral("erase"), lcAgent, this); });
    retranslate();
    restyle();
    render();
}

EraseAndUninstallBlock::~EraseAndUninstallBlock() {
    delete m_dialog.data();
}

void EraseAndUninstallBlock::retranslate() {
    m_body->setText(m_texts->eraseBody());
}

void EraseAndUninstallBlock::render() {
    setButtonLabel(m_button, m_erasing ? m_texts->erasing() : m_texts->eraseButton());
    m_button->setEnabled(!m_erasing);
    // Render starts the timer when erasing begins and stops it when it ends; the timer then drives
    // each frame through restyle.
    if (m_erasing && !m_spin->isActive())
        m_spin->start();
    else if (!m_erasing)
        m_spin->stop();
    // Restyle is needed here only when the icon must switch between progress and the delete icon.
    if (m_erasing != m_iconShowsProgress)
        restyle();
}

void EraseAndUninstallBlock::restyle() {
    const KnColors& c = KnColorsContext::c();
    // Records which kind of icon is shown, for render's comparison.
    m_iconShowsProgress = m_erasing;
    m_button->setIcon(m_erasing ? spinnerFrame(m_spinAngle, c.textMuted, devicePixelRatioF())
                                : themedIcon(QStringLiteral("delete_forever"), c.error, kIconSize));
}

QCoro::Task<> EraseAndUninstallBlock::_handleEraseAndUninstall() {
    // No second dialog while one is open, and none while erasing runs.
    if (m_erasing || m_dialog)
        co_return;
    const QPointer<EraseAndUninstallBlock> self(this);
    // Noted now: the success message goes to the window's area even when this screen has gone.
    QPointer<MessageArea> area = m_context.messages;
    // Parented to the window, so the destructor deletes it if the block goes first.
    const QPointer<QDialog> dialog = new EraseConfirmDialog(*m_texts, window());
    m_dialog = dialog;
    const std::optional<int> result = co_await answerOf(dialog);
    // Unanswered: the dialog went with this block.
    if (!self || !result)
        co_return;
    if (dialog)
        dialog->deleteLater();
    m_dialog = nullptr;
    // Hands over the area noted before the dialog, so the outcome can still be reported if this
    // screen goes away.
    if (*result == QDialog::Accepted)
        co_await _eraseAndUninstall(std::move(area));
}

QCoro::Task<> EraseAndUninstallBlock::_eraseAndUninstall(QPointer<MessageArea> area) {
    // Guards against a second erase even when reached directly, not only through the dialog.
    if (m_erasing)
        co_return;
    QPointer<EraseAndUninstallBlock> self(this);
    m_erasing = true;
    render();
    std::optional<CompanionDataWipe> wipe;
    try {
        // An exception leaves wipe empty, which is reported below as a failed erase.
        wipe = co_await m_context.source.eraseAllCompanionData();
    } catch (...) {
        logLine(
            lcAgent,
            QStringLiteral("Erasing the companion data failed: %1").arg(errorText(std::current_exception())));
    }
    // The block went away while erasing: no message and no settings page.
    if (!self)
        co_return;
    m_erasing = false;
    render();
    if (!wipe) {
        if (area)
            area->showMessage(m_texts->eraseFailed());
        co_return;
    }
    // The message carries the number of erased journal entries and stays for
    // kErasedMessageDuration.
    if (area)
        area->showMessage(m_texts->eraseAllSuccessSnack(wipe->journalEntries), kErasedMessageDuration);
#ifndef Q_OS_WIN
    // No settings page uninstalls a Linux program: the message says how instead.
    co_return;
#endif
    // Only on Windows does the installed-apps settings page open after a successful erase.
    const bool opened = m_context.urlLauncher &&
                        m_context.urlLauncher->openUrl(QUrl(QString::fromLatin1(kInstalledAppsPage)));
    // If the page cannot be opened, a second message is queued behind the success message.
    if (!opened && self && area)
        area->showMessage(m_texts->eraseOpenSettingsFailed());
}

// --- Erase confirmation

EraseConfirmDialog::EraseConfirmDialog(const AppLocalizations& texts, QWidget* parent)
    : QDialog(parent), m_field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("eraseConfirmDialog"));
    // Modal, so the window takes no input while the word is being typed.
    setModal(true);
    QVBoxLayout* layout = dialogFrame(this, texts.eraseDialogTitle(), "eraseConfirmTitle");
    auto* text = paragraph("eraseConfirmText", this);
    text->setText(texts.eraseDialogBody());
    layout->addWidget(text);
    layout->addSpacing(4);
    auto* fieldLabel = new QLabel(texts.eraseDialogFieldLabel(), this);
    fieldLabel->setObjectName(QStringLiteral("eraseConfirmLabel"));
    fieldLabel->setProperty("textStyle", QStringLiteral("label"));
    fieldLabel->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("eraseConfirmField"));
    m_field->setAccessibleName(texts.eraseDialogFieldLabel());
    layout->addWidget(fieldLabel);
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button("eraseCancelButton", "text", false, this);
    setButtonLabel(cancel, texts.dialogCancel());
    // Without auto-default, Enter never lands on Cancel.
    cancel->setAutoDefault(false);
    m_confirm = button("eraseConfirmButton", "filled", true, this);
    setButtonLabel(m_confirm, texts.eraseDialogConfirm());
    // Starts disabled; only onTextChanged enables it, once the field matches.
    m_confirm->setEnabled(false);
    // Enter confirms once the word is typed, and does nothing before.
    m_confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::textChanged, this, &EraseConfirmDialog::onTextChanged);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    setMaximumWidth(520);
}

void EraseConfirmDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus goes to the field on each show, so the word can be typed at once.
    m_field->setFocus(Qt::OtherFocusReason);
}

void EraseConfirmDialog::onTextChanged(const QString& text) {
    // The same word in both languages, upper case, white space around it ignored.
    const bool matches = trimUnicode(text) == QLatin1String("DELETE");
    // The button changes only when the match state flips: "  DELETE " matches, "delete" does not.
    if (matches == m_matches)
        return;
    m_matches = matches;
    m_confirm->setEnabled(matches);
}

} // namespace kn
