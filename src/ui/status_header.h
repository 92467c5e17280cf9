#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;

namespace kn {

class AppLocalizations;
struct PanelContext;

// The card above the tabs that says what the companion is doing and whether the races got uploaded.
class StatusHeader : public QFrame {
    Q_OBJECT
public:
    explicit StatusHeader(PanelContext& context, QWidget* parent = nullptr);
    ~StatusHeader() override;

    // Called at start and on every language change; redraws in the new language.
    void applyTexts(const AppLocalizations& texts);
    // Redraws from the current values (after every orchestrator or update-checker notification).
    void render();

protected:
    void changeEvent(QEvent* event) override;

private:
    PanelContext& m_context;
    const AppLocalizations* m_texts = nullptr;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_explanation;
    QProgressBar* m_progress;
};

} // namespace kn
