#include "ui/status_tab.h"

#include "l10n/app_localizations.h"
#include "platform/gui/dialog_answer.h"
#include "presenters/status_presenters.h"
#include "ui/control_panel_source.h"
#include "ui/panel_context.h"
#include "ui/status_sections.h"
#include "ui/widgets.h"
#include "util/logging.h"
#include "util/run_detached.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kn {

namespace {

// Invalidates a layout and every layout below it, nested or in a child widget.
void invalidateLayouts(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout())
            invalidateLayouts(inner);
        else if (QWidget* widget = item->widget(); widget && widget->layout())
            invalidateLayouts(widget->layout());
    }
    layout->invalidate();
}

} // namespace

StatusTab::StatusTab(PanelContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("statusTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    m_folder = new FolderSection;
    m_lastScan = new LastScanSection;
    m_activity = new ActivitySection;
    auto* folder =
        new SectionCard([](const AppLocalizations& t) { return t.sectionFolderTitle(); }, m_folder);
    auto* lastScan =
        new SectionCard([](const AppLocalizations& t) { return t.sectionLastScanTitle(); }, m_lastScan);
    // Two equal columns whatever their contents ask for, aligned at their tops.
    for (SectionCard* card : {folder, lastScan}) {
        QSizePolicy policy = card->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        card->setSizePolicy(policy);
    }
    row->addWidget(folder, 1, Qt::AlignTop);
    row->addWidget(lastScan, 1, Qt::AlignTop);
    layout->addLayout(row);
    auto* activity =
        new SectionCard([](const AppLocalizations& t) { return t.sectionRecentActivityTitle(); }, m_activity);
    layout->addWidget(activity);
    layout->addStretch(1);
    m_sections << folder << lastScan << activity;

    m_folder->onChangeFolder = [this] {
        runDetached(_handlePickFolder(), QStringLiteral("folder change"), lcAgent, this);
    };
    m_lastScan->onScanNow = [this] { runDetached(_handleScan(), QStringLiteral("scan now"), lcAgent, this); };
    m_lastScan->onRetryNow = [this] {
        // A failing flush shows nothing: the queued count stays while rows remain.
        runDetached(m_context.source.retryQueueNow(), QStringLiteral("queue retry"), lcAgent, this);
    };
}

StatusTab::~StatusTab() = default;

void StatusTab::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    for (SectionCard* section : std::as_const(m_sections))
        section->applyTexts(texts);
    m_folder->applyTexts(texts);
    m_lastScan->applyTexts(texts);
    m_activity->applyTexts(texts);
    render();
}

void StatusTab::render() {
    if (!m_texts)
        return;
    const PanelState state = m_context.source.state();
    m_folder->render(state);
    m_lastScan->render(state);
    m_activity->render(m_context.source.recentActivity(), m_context.now());
    // The panel measures its body right after this render: no cached height may survive it,
    // and a box layout keeps whether its items wrap until it is invalidated itself.
    invalidateLayouts(layout());
}

void StatusTab::showEvent(QShowEvent* event) {
    // Heights measured before the first show may be stale once the sections are shown.
    invalidateLayouts(layout());
    QWidget::showEvent(event);
}

void StatusTab::changeEvent(QEvent* event) {
    // A new theme: icons are drawn in the theme's colours.
    if (event->type() == QEvent::PaletteChange)
        render();
    QWidget::changeEvent(event);
}

QCoro::Task<> StatusTab::_handleScan() {
    const QPointer<StatusTab> self(this);
    // Noted before the scan: the window's message area and the language at the press.
    const QPointer<MessageArea> messages = m_context.messages;
    const AppLocalizations* texts = m_texts;
    const std::optional<ScanReport> report = co_await m_context.source.scanNow();
    if (!self || !messages || !texts)
        co_return;
    if (const std::optional<QString> snack = scanNowSnackOf(report, *texts))
        messages->showMessage(*snack);
}

QCoro::Task<> StatusTab::_handlePickFolder() {
    const QPointer<StatusTab> self(this);
    // Named, not a temporary: the coroutine takes its own copy of the function.
    ControlPanelSource::ConfirmSuspicious confirm = [self](LmuFolderProbe) { return _askFrom(self); };
    co_await m_context.source.pickLmuFolder(std::move(confirm));
}

QCoro::Task<bool> StatusTab::_askFrom(QPointer<StatusTab> tab) {
    if (!tab) // the folder section has left the screen
        co_return false;
    const bool useIt = co_await tab->_confirmSuspicious();
    co_return useIt;
}

QCoro::Task<bool> StatusTab::_confirmSuspicious() {
    const QPointer<StatusTab> self(this);
    const AppLocalizations& texts = m_texts ? *m_texts : lookupAppLocalizations(QStringLiteral("en"));
    // A pop-up: a click outside it closes it without a choice.
    QDialog* dialog = confirmationDialog(this, QStringLiteral("suspiciousFolder"),
                                         {.title = texts.suspiciousFolderTitle(),
                                          .text = texts.suspiciousFolderBody(),
                                          .cancel = texts.dialogCancel(),
                                          .confirm = texts.suspiciousFolderConfirm()},
                                         true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_suspiciousDialog = dialog;
    // Unanswered (gone with its window) counts as no.
    const std::optional<int> result = co_await answerOf(dialog);
    co_return self&& result == QDialog::Accepted;
}

} // namespace kn
