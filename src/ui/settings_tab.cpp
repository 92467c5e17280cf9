#include "ui/settings_tab.h"

#include "l10n/app_localizations.h"
#include "ui/language_switcher.h"
#include "ui/panel_context.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kn {

namespace {

QWidget* column(QWidget* parent, const QList<QWidget*>& children) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (QWidget* child : children)
        layout->addWidget(child);
    layout->addStretch(1);
    return widget;
}

// An empty body for a section whose content is filled by its own element.
QWidget* sectionBody(const QString& name) {
    auto* body = new QWidget;
    body->setObjectName(name);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    return body;
}

} // namespace

SettingsTab::SettingsTab(PanelContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("settingsTab"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* linked = new SectionCard([](const AppLocalizations& t) { return t.settingsLinkedPhoneTitle(); },
                                   sectionBody(QStringLiteral("linkedPhoneSection")));
    auto* languageBody = sectionBody(QStringLiteral("languageSection"));
    languageBody->layout()->addWidget(
        new LanguageSwitcher(m_context.languagePreference, m_context.displayedLanguage));
    auto* language =
        new SectionCard([](const AppLocalizations& t) { return t.settingsLanguageTitle(); }, languageBody);
    auto* autostart = new SectionCard([](const AppLocalizations& t) { return t.settingsAutostartTitle(); },
                                      sectionBody(QStringLiteral("autostartSection")));
    auto* rePair = new SectionCard([](const AppLocalizations& t) { return t.settingsRePairTitle(); },
                                   sectionBody(QStringLiteral("rePairSection")));
    auto* reset = new SectionCard([](const AppLocalizations& t) { return t.settingsResetTitle(); },
                                  sectionBody(QStringLiteral("resetSection")));
    layout->addWidget(column(this, {linked, language, autostart}), 1, Qt::AlignTop);
    layout->addWidget(column(this, {rePair, reset}), 1, Qt::AlignTop);
    m_sections << linked << language << autostart << rePair << reset;
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    for (SectionCard* section : std::as_const(m_sections))
        section->applyTexts(texts);
    render();
}

void SettingsTab::render() {}

} // namespace kn
