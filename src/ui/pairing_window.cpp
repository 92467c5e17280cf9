/*
 * Builds the pairing screen and runs its single submit step. The screen is a language switcher
 * above one fixed-width column centred slightly above the middle. The constructor only lays out
 * widgets. applyTexts stores the localisation pointer and fills every text. Each state change
 * (submitting, error message, revoked notice) goes through render, which derives the widgets'
 * visibility, enablement and the field's hasError style from the member flags. _submit checks the
 * code and marks the screen busy, then awaits the pairing client's redemption and the auth
 * manager's acceptance. It ends by calling the paired callbacks or by showing an error and
 * re-enabling the field.
 */
#include "ui/pairing_window.h"

#include "l10n/app_localizations.h"
#include "l10n/language_preference.h"
#include "pairing/auth_manager.h"
#include "pairing/session_not_stored.h"
#include "theme/kn_colors.h"
#include "ui/language_switcher.h"
#include "ui/widgets.h"
#include "util/errors.h"
#include "util/logging.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace kn {

namespace {
// Digits 0 to 9 only (\d would also take other scripts' digits).
const QRegularExpression kCodePattern(QStringLiteral("^[0-9]{6}$"));
constexpr int kColumnWidth = 440;
} // namespace

PairingWindow::PairingWindow(AuthManager& authManager, PairingClient& pairingClient,
                             LanguagePreference& languagePreference, std::function<void()> onPaired,
                             std::function<QString()> displayedLanguage, QWidget* parent)
    : QWidget(parent), m_authManager(authManager), m_pairingClient(pairingClient),
      m_onPaired(std::move(onPaired)) {
    setObjectName(QStringLiteral("pairingWindow"));
    setAttribute(Qt::WA_StyledBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 24);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    m_switcher = new LanguageSwitcher(languagePreference, std::move(displayedLanguage), this);
    top->addWidget(m_switcher);
    outer->addLayout(top);
    outer->addStretch(1);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("pairingColumn"));
    // Equal minimum and maximum fix the column at 440, so longer translations wrap instead of
    // widening it.
    column->setMaximumWidth(kColumnWidth);
    column->setMinimumWidth(kColumnWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_eyebrow = new QLabel(column);
    m_eyebrow->setObjectName(QStringLiteral("eyebrow"));
    m_eyebrow->setProperty("textStyle", QStringLiteral("eyebrow"));
    m_eyebrow->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_eyebrow);

    m_banner = new QFrame(column);
    m_banner->setObjectName(QStringLiteral("revokedBanner"));
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(14, 12, 14, 12);
    bannerLayout->setSpacing(12);
    m_bannerIcon = new QLabel(m_banner);
    m_bannerIcon->setAlignment(Qt::AlignTop);
    bannerLayout->addWidget(m_bannerIcon, 0, Qt::AlignTop);
    auto* bannerText = new QVBoxLayout;
    bannerText->setSpacing(2);
    m_bannerTitle = new QLabel(m_banner);
    m_bannerTitle->setObjectName(QStringLiteral("revokedTitle"));
    m_bannerTitle->setProperty("textStyle", QStringLiteral("title"));
    m_bannerBody = new QLabel(m_banner);
    m_bannerBody->setObjectName(QStringLiteral("revokedBody"));
    m_bannerBody->setWordWrap(true);
    bannerText->addWidget(m_bannerTitle);
    bannerText->addWidget(m_bannerBody);
    bannerLayout->addLayout(bannerText, 1);
    layout->addWidget(m_banner);

    m_title = new QLabel(column);
    m_title->setObjectName(QStringLiteral("pairingTitle"));
    m_title->setProperty("textStyle", QStringLiteral("display"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_instructions = new QLabel(column);
    m_instructions->setObjectName(QStringLiteral("pairingInstructions"));
    m_instructions->setProperty("textStyle", QStringLiteral("body"));
    m_instructions->setAlignment(Qt::AlignCenter);
    m_instructions->setWordWrap(true);
    layout->addWidget(m_instructions);
    layout->addSpacing(6);

    m_codeField = new QLineEdit(column);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    m_codeField->setMaxLength(6);
    // Partial input of up to six ASCII digits is allowed while typing; the complete six-digit rule
    // is checked only on submit, against kCodePattern.
    m_codeField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_codeField));
    m_codeField->setAlignment(Qt::AlignCenter);
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly);
    // Figures of equal width: the platform's fixed-width face.
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    codeFont.setPixelSize(30);
    m_codeField->setFont(codeFont);
    // Repeats the fixed-width family in a rule that names this widget, so a broader style sheet
    // font rule does not replace it.
    m_codeField->setStyleSheet(
        QStringLiteral("QLineEdit#codeField { font-family: \"%1\"; }").arg(codeFont.family()));
    // Both Enter and the button skip the call while submitting, and _submit checks the flag again
    // itself.
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] {
        if (!m_submitting)
            _submit();
    });
    layout->addWidget(m_codeField);

    m_codeError = new QLabel(column);
    m_codeError->setObjectName(QStringLiteral("codeError"));
    m_codeError->setWordWrap(true);
    // Its line is kept while hidden, so that the column does not move when a message appears.
    QSizePolicy errorPolicy = m_codeError->sizePolicy();
    errorPolicy.setRetainSizeWhenHidden(true);
    m_codeError->setSizePolicy(errorPolicy);
    layout->addWidget(m_codeError);

    m_pairButton = new QPushButton(column);
    m_pairButton->setObjectName(QStringLiteral("pairButton"));
    m_pairButton->setProperty("variant", QStringLiteral("filled"));
    m_pairButton->setCursor(Qt::PointingHandCursor);
    m_pairButton->setMinimumHeight(42);
    auto* buttonLayout = new QHBoxLayout(m_pairButton);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new CircularSpinner(18, m_pairButton);
    m_spinner->setObjectName(QStringLiteral("pairSpinner"));
    buttonLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_pairButton, &QPushButton::clicked, this, [this] {
        if (!m_submitting)
            _submit();
    });
    layout->addWidget(m_pairButton);

    m_footnote = new QLabel(column);
    m_footnote->setObjectName(QStringLiteral("pairingFootnote"));
    m_footnote->setProperty("textStyle", QStringLiteral("caption"));
    m_footnote->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_footnote);

    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(column);
    centre->addStretch(1);
    outer->addLayout(centre);
    // Stretch 1 above and 2 below places the column above the vertical centre.
    outer->addStretch(2);

    // Runs before any texts exist, so the button stays blank until applyTexts sets m_texts.
    render();
}

void PairingWindow::applyTexts(const AppLocalizations& texts) {
    // Only the pointer is kept: the localisations passed in must outlive this window or the next
    // call.
    m_texts = &texts;
    m_eyebrow->setText(texts.pairingEyebrow());
    m_bannerTitle->setText(texts.pairingRevokedTitle());
    m_bannerBody->setText(texts.pairingRevokedBody());
    m_title->setText(texts.pairingTitle());
    m_instructions->setText(texts.pairingInstructions());
    m_codeField->setPlaceholderText(texts.pairingCodePlaceholder());
    m_codeField->setAccessibleName(texts.pairingTitle());
    m_pairButton->setAccessibleName(texts.pairingButton());
    m_footnote->setText(texts.pairingFootnote());
    // The button text depends on both m_texts and m_submitting, so render sets it rather than this
    // method.
    render();
}

void PairingWindow::setRevokedNotice(bool shown) {
    m_revokedNotice = shown;
    render();
}

void PairingWindow::render() {
    const KnColors& c = KnColorsContext::c();
    m_banner->setVisible(m_revokedNotice);
    // The icon is redrawn on every render so it follows the current theme's error colour.
    m_bannerIcon->setPixmap(themedIcon(QStringLiteral("link_off"), c.error, 22).pixmap(22, 22));
    m_codeField->setEnabled(!m_submitting);
    // Empty while submitting, so only the spinner shows, and empty before any texts are set.
    m_pairButton->setText(m_submitting || !m_texts ? QString() : m_texts->pairingButton());
    m_spinner->setColor(c.textFaint);
    m_spinner->setVisible(m_submitting);
    // While submitting the button shows the spinner and takes no clicks.
    m_pairButton->setEnabled(!m_submitting);
    // A blank line while hidden: the retained space is one line, as tall as a message.
    m_codeError->setText(m_errorText.value_or(QStringLiteral(" ")));
    m_codeError->setVisible(m_errorText.has_value());
    // A changed dynamic property only affects style sheet selectors after repolish, which runs
    // only when the value actually changes.
    if (m_codeField->property("hasError").toBool() != m_errorText.has_value()) {
        m_codeField->setProperty("hasError", m_errorText.has_value());
        repolish(m_codeField);
    }
}

void PairingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is requested on the first show only; later shows leave it where it is.
    if (m_focusRequested)
        return;
    m_focusRequested = true;
    // After the first frame: the field takes the keyboard.
    QTimer::singleShot(0, m_codeField, [field = m_codeField] { field->setFocus(Qt::OtherFocusReason); });
}

QString PairingWindow::_messageFor(PairingErrorKind kind, const AppLocalizations& texts) {
    // revoked and unknown fall through to the generic message, as does any value outside the
    // listed cases.
    switch (kind) {
    case PairingErrorKind::invalidCode:
        return texts.pairingErrorInvalidCode();
    case PairingErrorKind::rateLimited:
        return texts.pairingErrorRateLimited();
    case PairingErrorKind::network:
        return texts.pairingErrorNetwork();
    case PairingErrorKind::revoked:
    case PairingErrorKind::unknown:
        break;
    }
    return texts.pairingErrorGeneric();
}

QCoro::Task<> PairingWindow::_submit() {
    // Without texts neither the hint nor an error can be shown, so submission does nothing until
    // applyTexts has run.
    if (m_submitting || !m_texts)
        co_return;
    const QString code = m_codeField->text().trimmed();
    // "12345" or "12a456" fails here and shows the hint without any network call.
    if (!kCodePattern.match(code).hasMatch()) {
        m_errorText = m_texts->pairingCodeHint();
        render();
        co_return;
    }
    // Set before the first co_await, so a second Enter or click cannot start a parallel
    // redemption.
    m_submitting = true;
    m_errorText.reset();
    render();

    // The window may be deleted while suspended; after the awaits, self is null then and no member
    // may be touched.
    QPointer<PairingWindow> self(this);
    // Both outlive this screen: a code redeemed just before the screen went away is still kept.
    PairingClient& pairingClient = m_pairingClient;
    AuthManager& authManager = m_authManager;
    // Outcomes are only noted in locals and acted on after the self check below.
    std::optional<PairingErrorKind> failedKind;
    bool failed = false;
    bool notStored = false;
    bool storeFailed = false;
    try {
        // The tokens reach the auth manager only after a successful redemption; a throw from
        // either step lands in the handlers below.
        CompanionSessionTokens tokens = co_await pairingClient.redeem(code);
        co_await authManager.acceptRedeemedTokens(std::move(tokens));
    } catch (const PairingException& error) {
        failed = true;
        failedKind = error.kind();
    } catch (const SessionNotStoredException&) {
        // Paired for this run; the auth manager logged why it is not kept.
        notStored = true;
    } catch (const CredentialStoreException& error) {
        failed = true;
        storeFailed = true;
        logLine(lcAuth, QStringLiteral("pairing failed: the credential store refused the session: %1")
                            .arg(QString::fromUtf8(error.what())));
    } catch (...) {
        // An answer without a refresh token and any other surprise: one plain message.
        failed = true;
        logLine(lcAuth, QStringLiteral("pairing failed: %1").arg(kn::errorText(std::current_exception())));
    }
    // The screen went away during the awaits: the outcome is dropped, though the tokens may
    // already be accepted.
    if (!self)
        co_return;
    // A session that could not be stored still counts as paired; failed stays false for it.
    if (!failed) {
        // Runs before m_onPaired, because that call replaces the screen.
        if (notStored && m_onNotStored)
            m_onNotStored();
        // The router replaces this screen at once; nothing here runs afterwards.
        m_onPaired();
        co_return;
    }
    // A pairing error kind takes precedence, then a credential store refusal, then the generic
    // text, which also covers any other exception; a rateLimited kind gives
    // pairingErrorRateLimited.
    m_errorText = failedKind    ? _messageFor(*failedKind, *m_texts)
                  : storeFailed ? m_texts->pairingErrorKeyring()
                                : m_texts->pairingErrorGeneric();
    // Cleared before render, so the field and button come back enabled with the button's text.
    m_submitting = false;
    render();
    // Returns the keyboard to the field so the code can be corrected at once.
    m_codeField->setFocus(Qt::OtherFocusReason);
}

} // namespace kn
