#pragma once

#include "pairing/pairing_client.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kn {

class AppLocalizations;
class AuthManager;
class CircularSpinner;
class LanguagePreference;
class LanguageSwitcher;

// The screen while the computer is not paired: asks for the six-digit code the
// mobile app shows, redeems it, hands the tokens to the auth manager and tells
// the router. A passive layout plus the one submit step; every text comes from
// applyTexts().
class PairingWindow : public QWidget {
    Q_OBJECT
public:
    PairingWindow(AuthManager& authManager, PairingClient& pairingClient,
                  LanguagePreference& languagePreference, std::function<void()> onPaired,
                  std::function<QString()> displayedLanguage, QWidget* parent = nullptr);

    // Sets every text in the given language. A message already shown under the
    // field stays as it was produced, in the language of that moment.
    void applyTexts(const AppLocalizations& texts);
    // Shows or hides the revoked banner. The router keeps it from the revocation
    // until the next pairing: the session check that follows turns the state
    // into "unpaired" at once, and the user must still learn why.
    void setRevokedNotice(bool shown);
    // Run when a pairing succeeded but its session could not be stored (before onPaired).
    void setOnNotStored(std::function<void()> callback) { m_onNotStored = std::move(callback); }
    bool revokedNoticeShown() const { return m_revokedNotice; }

    bool isSubmitting() const { return m_submitting; }
    const std::optional<QString>& errorText() const { return m_errorText; }

    // Redeems the code in the field (Enter and the Pair button run it).
    QCoro::Task<> _submit();
    // The message for a failed redemption, in the active language.
    static QString _messageFor(PairingErrorKind kind, const AppLocalizations& texts);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    AuthManager& m_authManager;
    PairingClient& m_pairingClient;
    std::function<void()> m_onPaired;
    std::function<void()> m_onNotStored;
    const AppLocalizations* m_texts = nullptr;
    bool m_submitting = false;
    bool m_focusRequested = false;
    bool m_revokedNotice = false;
    std::optional<QString> m_errorText;

    LanguageSwitcher* m_switcher;
    QLabel* m_eyebrow;
    QFrame* m_banner;
    QLabel* m_bannerTitle;
    QLabel* m_bannerBody;
    QLabel* m_bannerIcon;
    QLabel* m_title;
    QLabel* m_instructions;
    QLineEdit* m_codeField;
    QLabel* m_codeError;
    QPushButton* m_pairButton;
    CircularSpinner* m_spinner;
    QLabel* m_footnote;
};

} // namespace kn
