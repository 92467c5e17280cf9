#include "ui/status_tab.h"

#include "l10n/app_localizations.h"
#include "ui/panel_context.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kn {

namespace {

// An empty body for a section whose content is filled by its own element.
QWidget* sectionBody(const QString& name) {
    auto* body = new QWidget;
    body->setObjectName(name);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    return body;
}

} // namespace

StatusTab::StatusTab(PanelContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("statusTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* folder = new SectionCard([](const AppLocalizations& t) { return t.sectionFolderTitle(); },
                                   sectionBody(QStringLiteral("folderSection")));
    auto* lastScan = new SectionCard([](const AppLocalizations& t) { return t.sectionLastScanTitle(); },
                                     sectionBody(QStringLiteral("lastScanSection")));
    row->addWidget(folder, 1, Qt::AlignTop);
    row->addWidget(lastScan, 1, Qt::AlignTop);
    layout->addLayout(row);
    auto* activity = new SectionCard([](const AppLocalizations& t) { return t.sectionRecentActivityTitle(); },
                                     sectionBody(QStringLiteral("activitySection")));
    layout->addWidget(activity);
    layout->addStretch(1);
    m_sections << folder << lastScan << activity;
}

StatusTab::~StatusTab() = default;

void StatusTab::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    for (SectionCard* section : std::as_const(m_sections))
        section->applyTexts(texts);
    render();
}

void StatusTab::render() {}

} // namespace kn
