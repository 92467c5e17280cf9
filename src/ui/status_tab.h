#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kn {

class ActivitySection;
class AppLocalizations;
class FolderSection;
class LastScanSection;
class SectionCard;
struct PanelContext;

// The Status tab: the folder and last-scan sections side by side, recent activity below.
// The tab is the sections' controller: it runs their operations on the orchestrator.
class StatusTab : public QWidget {
    Q_OBJECT
public:
    explicit StatusTab(PanelContext& context, QWidget* parent = nullptr);
    ~StatusTab() override;

    // Called at start and on every language change; redraws in the new language.
    void applyTexts(const AppLocalizations& texts);
    // Redraws from the current values (after every orchestrator or update-checker notification).
    void render();

    // The suspicious-folder question while it is open.
    QDialog* suspiciousFolderDialog() const { return m_suspiciousDialog; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _handleScan();
    QCoro::Task<> _handlePickFolder();
    // Asks whether a folder that does not look like a Results folder is to be used anyway;
    // false when the dialog is closed without a choice.
    QCoro::Task<bool> _confirmSuspicious();
    // The answer for the orchestrator's folder check: false once the tab is gone.
    static QCoro::Task<bool> _askFrom(QPointer<StatusTab> tab);

    PanelContext& m_context;
    const AppLocalizations* m_texts = nullptr;
    QList<SectionCard*> m_sections;
    FolderSection* m_folder;
    LastScanSection* m_lastScan;
    ActivitySection* m_activity;
    QPointer<QDialog> m_suspiciousDialog;
};

} // namespace kn
