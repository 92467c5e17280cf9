#pragma once

// The Settings tab's blocks and its two confirmation dialogs. Each block reads
// what it shows from the panel's context, starts its own operations (it owns
// their coroutines) and reports outcomes in the window's message area.

#include "startup/startup_service.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace kn {

class AppLocalizations;
class CircularSpinner;
class MessageArea;
class ToggleSwitch;
struct PanelContext;

// How long the tab's own messages stay.
inline constexpr std::chrono::milliseconds kCheckingMessageDuration{1000};
inline constexpr std::chrono::milliseconds kRefreshedMessageDuration{2000};
inline constexpr std::chrono::milliseconds kErasedMessageDuration{5000};

// The Windows Settings pages the tab opens.
inline constexpr char kStartupAppsPage[] = "ms-settings:startupapps";
inline constexpr char kInstalledAppsPage[] = "ms-settings:appsfeatures";

// One block of the tab: texts in, a render from the current values (after every
// notification of the orchestrator, so it is cheap), and a restyle that redraws
// icons and tiles in the theme's colours when the theme changes.
class SettingsBlock : public QWidget {
    Q_OBJECT
public:
    explicit SettingsBlock(PanelContext& context, QWidget* parent = nullptr);
    void applyTexts(const AppLocalizations& texts);
    virtual void render() = 0;

protected:
    virtual void retranslate() = 0;
    virtual void restyle() = 0;
    void changeEvent(QEvent* event) override;
    // The message area, if the window has one.
    MessageArea* messages() const;

    PanelContext& m_context;
    const AppLocalizations* m_texts;
};

// Whether this PC is linked, and a button that checks the link.
class LinkedPhoneBlock final : public SettingsBlock {
    Q_OBJECT
public:
    explicit LinkedPhoneBlock(PanelContext& context, QWidget* parent = nullptr);
    void render() override;
    bool refreshing() const { return m_refreshing; }

private:
    void retranslate() override;
    void restyle() override;
    QCoro::Task<> _handleRefresh();

    QLabel* m_tile;
    QLabel* m_label;
    QToolButton* m_check;
    CircularSpinner* m_spinner;
    bool m_refreshing = false;
    bool m_linked = false; // as last drawn
};

// The launch at sign-in: read once when the block is made, changed by its switch.
class AutostartBlock final : public SettingsBlock {
    Q_OBJECT
public:
    explicit AutostartBlock(PanelContext& context, QWidget* parent = nullptr);
    void render() override;
    std::optional<CompanionAutostartState> autostartState() const { return m_autostartState; }
    bool busy() const { return m_busy; }

private:
    void retranslate() override;
    void restyle() override;
    QCoro::Task<> _load();
    QCoro::Task<> _toggle(bool value);
    void _openStartupSettings();

    StartupService m_startupService;
    std::optional<CompanionAutostartState> m_autostartState; // absent while loading
    bool m_busy = false;
    CircularSpinner* m_spinner;
    QLabel* m_unsupported;
    QWidget* m_controls;
    QLabel* m_label;
    ToggleSwitch* m_switch;
    QLabel* m_caption;
    QPushButton* m_openSettings;
};

// Signs this PC out locally so that it can be paired with another phone.
class RePairBlock final : public SettingsBlock {
    Q_OBJECT
public:
    explicit RePairBlock(PanelContext& context, QWidget* parent = nullptr);
    ~RePairBlock() override;
    void render() override;

private:
    void retranslate() override;
    void restyle() override;
    QCoro::Task<> _confirmAndRePair();

    QLabel* m_body;
    QPushButton* m_button;
    QPointer<QDialog> m_dialog;
};

// Erases everything this companion uploaded, then opens the uninstall page.
class EraseAndUninstallBlock final : public SettingsBlock {
    Q_OBJECT
public:
    explicit EraseAndUninstallBlock(PanelContext& context, QWidget* parent = nullptr);
    ~EraseAndUninstallBlock() override;
    void render() override;
    bool erasing() const { return m_erasing; }

private:
    void retranslate() override;
    QCoro::Task<> _handleEraseAndUninstall();
    QCoro::Task<> _eraseAndUninstall(QPointer<MessageArea> messages);
    void restyle() override;

    QLabel* m_body;
    QPushButton* m_button;
    QTimer* m_spin;
    int m_spinAngle = 0;
    bool m_erasing = false;
    bool m_iconShowsProgress = false;
    QPointer<QDialog> m_dialog;
};

// Asks for "DELETE" before the erase. Shown in the texts it was given, whatever
// the language does while it is open; a click beside it does not close it.
class EraseConfirmDialog final : public QDialog {
    Q_OBJECT
public:
    EraseConfirmDialog(const AppLocalizations& texts, QWidget* parent);
    bool matches() const { return m_matches; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onTextChanged(const QString& text);

    QLineEdit* m_field;
    QPushButton* m_confirm;
    bool m_matches = false;
};

// Asks whether to re-pair; a click beside it cancels.
QDialog* makeRePairDialog(const AppLocalizations& texts, QWidget* parent);

} // namespace kn
