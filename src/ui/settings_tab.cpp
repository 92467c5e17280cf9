/*
 * Builds the Settings tab as two top-aligned columns of section cards, each card holding one named
 * body around a single element. Four of those elements are settings blocks, which are also kept in
 * m_blocks; the language switcher is not. applyTexts passes the texts to every card and then every
 * block, while render reaches only the blocks, so card titles change only on a language change.
 */
#include "ui/settings_tab.h"

#include "l10n/app_localizations.h"
#include "ui/language_switcher.h"
#include "ui/panel_context.h"
#include "ui/settings_blocks.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kn {

namespace {

// Stacks the given widgets top to bottom with 16 px gaps; the column's layout becomes their
// parent.
QWidget* column(QWidget* parent, const QList<QWidget*>& children) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (QWidget* child : children)
        layout->addWidget(child);
    // The trailing stretch takes the spare height, so the cards keep their natural size and stay
    // at the top.
    layout->addStretch(1);
    return widget;
}

// The body of a section: one element filling it.
QWidget* sectionBody(const QString& name, QWidget* content) {
    // Created without a parent; the object name is what tells the five sections apart.
    auto* body = new QWidget;
    body->setObjectName(name);
    auto* layout = new QVBoxLayout(body);
    // Zero margins so the content fills the body and the card alone sets the padding.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return body;
}

} // namespace

SettingsTab::SettingsTab(PanelContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("settingsTab"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* linkedPhone = new LinkedPhoneBlock(m_context);
    auto* autostart = new AutostartBlock(m_context);
    auto* rePair = new RePairBlock(m_context);
    auto* erase = new EraseAndUninstallBlock(m_context);
    // The order here is the order in which applyTexts and render reach the blocks.
    m_blocks << linkedPhone << autostart << rePair << erase;

    auto* linkedSection =
        new SectionCard([](const AppLocalizations& t) { return t.settingsLinkedPhoneTitle(); },
                        sectionBody(QStringLiteral("linkedPhoneSection"), linkedPhone));
    auto* languageSection = new SectionCard(
        [](const AppLocalizations& t) { return t.settingsLanguageTitle(); },
        sectionBody(QStringLiteral("languageSection"),
                    new LanguageSwitcher(m_context.languagePreference, m_context.displayedLanguage)));
    auto* autostartSection =
        new SectionCard([](const AppLocalizations& t) { return t.settingsAutostartTitle(); },
                        sectionBody(QStringLiteral("autostartSection"), autostart));
    auto* rePairSection = new SectionCard([](const AppLocalizations& t) { return t.settingsRePairTitle(); },
                                          sectionBody(QStringLiteral("rePairSection"), rePair));
    auto* resetSection = new SectionCard([](const AppLocalizations& t) { return t.settingsResetTitle(); },
                                         sectionBody(QStringLiteral("resetSection"), erase));
    // Equal stretch factors give the two columns equal widths, and AlignTop keeps a shorter column
    // from being stretched to the taller one's height.
    layout->addWidget(column(this, {linkedSection, languageSection, autostartSection}), 1, Qt::AlignTop);
    layout->addWidget(column(this, {rePairSection, resetSection}), 1, Qt::AlignTop);
    m_sections << linkedSection << languageSection << autostartSection << rePairSection << resetSection;
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    // Cards first, then blocks, each given the same texts.
    for (SectionCard* section : std::as_const(m_sections))
        section->applyTexts(texts);
    for (SettingsBlock* block : std::as_const(m_blocks))
        block->applyTexts(texts);
}

void SettingsTab::render() {
    // Only the blocks depend on the current values, so the cards and the language switcher are not
    // redrawn here.
    for (SettingsBlock* block : std::as_const(m_blocks))
        block->render();
}

} // namespace kn
