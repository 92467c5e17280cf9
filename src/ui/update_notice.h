#pragma once

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace kn {

class AppLocalizations;
struct PanelContext;

// The update notice at the top of the panel: a banner with Download and Release notes for a side-loaded
// install, one line for a store-managed one; hidden while no update is available.
class UpdateNotice : public QFrame {
    Q_OBJECT
public:
    explicit UpdateNotice(PanelContext& context, QWidget* parent = nullptr);
    ~UpdateNotice() override;

    // Called at start and on every language change; redraws in the new language.
    void applyTexts(const AppLocalizations& texts);
    // Redraws from the current values (after every orchestrator or update-checker notification).
    void render();

    // Opens the installer's download address; tells the user in a snack bar when that failed.
    void _openDownload();

protected:
    void changeEvent(QEvent* event) override;

private:
    PanelContext& m_context;
    const AppLocalizations* m_texts = nullptr;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_body;
    QToolButton* m_dismiss;
    QWidget* m_buttons;
    QPushButton* m_download;
    QPushButton* m_releaseNotes;
};

} // namespace kn
