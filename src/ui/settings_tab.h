#pragma once

#include <QList>
#include <QWidget>

namespace kn {

class AppLocalizations;
class SectionCard;
class SettingsBlock;
struct PanelContext;

// The Settings tab: linked phone, language, launch at sign-in, re-pair, reset and uninstall.
class SettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTab(PanelContext& context, QWidget* parent = nullptr);
    ~SettingsTab() override;

    // Called at start and on every language change; redraws in the new language.
    void applyTexts(const AppLocalizations& texts);
    // Redraws from the current values (after every orchestrator or update-checker notification).
    void render();

private:
    PanelContext& m_context;
    const AppLocalizations* m_texts = nullptr;
    QList<SectionCard*> m_sections;
    QList<SettingsBlock*> m_blocks;
};

} // namespace kn
