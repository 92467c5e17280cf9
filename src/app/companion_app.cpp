#include "app/companion_app.h"

#include "l10n/app_localizations.h"
#include "l10n/language_preference.h"
#include "pairing/auth_manager.h"
#include "platform/window_manager.h"
#include "theme/app_theme.h"
#include "theme/app_typography.h"
#include "theme/color_scheme_source.h"
#include "ui/control_panel.h"
#include "ui/message_area.h"
#include "ui/pairing_window.h"
#include "update/package_context.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTranslator>
#include <QVBoxLayout>

namespace kn {

namespace {
// Long enough to read twice: it says why the next start asks for a code again.
constexpr std::chrono::milliseconds kNotStoredMessageDuration{12'000};
} // namespace

CompanionApp::CompanionApp(AuthManager& authManager, PairingClient& pairingClient,
                           ControlPanelSource& orchestrator, LanguagePreference& languagePreference,
                           UpdateChecker& updateChecker, const PackageContext& packageContext,
                           CompanionAppHost host, QObject* parent)
    : QObject(parent), m_authManager(authManager), m_pairingClient(pairingClient),
      m_orchestrator(orchestrator), m_languagePreference(languagePreference), m_updateChecker(updateChecker),
      m_packageContext(packageContext), m_host(std::move(host)) {
    Q_ASSERT(m_host.window && m_host.windowManager);
    if (!m_host.colorScheme) {
        m_ownColorScheme = std::make_unique<SystemColorSchemeSource>();
        m_host.colorScheme = m_ownColorScheme.get();
    }
    m_theme = std::make_unique<ThemeController>(*m_host.colorScheme);
}

CompanionApp::~CompanionApp() {
    if (m_host.window)
        m_host.window->removeEventFilter(this);
}

void CompanionApp::start() {
    if (m_started)
        return;
    m_started = true;
    // The bundled fonts are loaded with the first screen: only the screens use them, and a
    // companion started in the tray may show none all day (loading them fills the font
    // database, about 1.5 MiB).
    m_theme->applyNow();

    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("appRoot"));
    if (auto* mainWindow = qobject_cast<QMainWindow*>(m_host.window)) {
        mainWindow->setCentralWidget(m_stack);
    } else {
        auto* layout = m_host.window->layout() ? m_host.window->layout() : new QVBoxLayout(m_host.window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_stack);
    }
    // Closing the window hides it to the tray.
    m_host.window->installEventFilter(this);
    // Over whichever screen is shown, so a message outlives the screen that showed it.
    m_messages = new MessageArea(m_host.window);

    connect(&m_languagePreference, &LanguagePreference::changed, this, &CompanionApp::rebuild);
    connect(&m_authManager, &AuthManager::state, this, [this](AuthState state) { route(state); });
    route(m_authManager.currentState());
    rebuild();
}

QString CompanionApp::language() const {
    const QStringList system =
        m_host.systemLanguages.isEmpty() ? QLocale::system().uiLanguages() : m_host.systemLanguages;
    return resolveLanguage(m_languagePreference.locale(), system);
}

const AppLocalizations& CompanionApp::texts() const {
    return lookupAppLocalizations(language());
}

void CompanionApp::rebuild() {
    const AppLocalizations& texts = this->texts();
    QLocale::setDefault(QLocale(texts.localeName()));
    installToolkitTranslations();
    m_host.window->setWindowTitle(texts.appTitle());
    if (m_pairingWindow)
        m_pairingWindow->applyTexts(texts);
    if (m_controlPanel)
        m_controlPanel->applyTexts(texts);
    if (m_host.onTextsApplied)
        m_host.onTextsApplied(texts);
}

void CompanionApp::installToolkitTranslations() {
    // Qt's own dialogs and standard buttons speak the interface language too.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    // The copy inside the program first, so that no system package is needed; Qt's own folder after it.
    auto translator = std::make_unique<QTranslator>();
    const QLocale locale(language());
    for (const QString& folder :
         {QStringLiteral(":/i18n"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            m_qtTranslator = std::move(translator);
            return;
        }
    }
}

void CompanionApp::onPaired() {
    route(AuthState::paired);
}

void CompanionApp::route(AuthState state) {
    m_authState = state;
    // A revocation stays explained until the user pairs again.
    if (state == AuthState::revoked)
        m_revokedNotice = true;
    else if (isUsable(state))
        m_revokedNotice = false;
    if (!m_stack)
        return;
    // A window started hidden in the tray may stay hidden all day: its first screen,
    // with its fonts, styles and layouts, is built when the window is first shown.
    if (!m_stack->currentWidget() && !m_host.window->isVisible())
        return;
    AppTypography::loadFonts();
    const AppLocalizations& texts = this->texts();
    auto displayed = [this] { return language(); };
    QWidget* previous = m_stack->currentWidget();
    QWidget* next = nullptr;
    if (isUsable(state)) {
        if (m_controlPanel)
            return;
        ControlPanel::Options options;
        options.validationInterval = m_host.validationInterval;
        PanelContext context{.source = m_orchestrator,
                             .updateChecker = m_updateChecker,
                             .languagePreference = m_languagePreference,
                             .displayedLanguage = displayed,
                             .isMsix = m_packageContext.isMsix(),
                             .urlLauncher = m_host.urlLauncher,
                             .messages = m_messages,
                             .webPageHost = m_host.webPageHost,
                             .startupChannel = m_host.startupChannel};
        if (m_host.now)
            context.now = m_host.now;
        m_controlPanel = new ControlPanel(std::move(context), m_host.window, *m_host.windowManager, options);
        m_controlPanel->applyTexts(texts);
        next = m_controlPanel;
    } else {
        if (m_pairingWindow) {
            m_pairingWindow->setRevokedNotice(m_revokedNotice);
            return;
        }
        m_pairingWindow = new PairingWindow(
            m_authManager, m_pairingClient, m_languagePreference, [this] { onPaired(); }, displayed);
        m_pairingWindow->setRevokedNotice(m_revokedNotice);
        m_pairingWindow->setOnNotStored([this] {
            if (m_messages)
                m_messages->showMessage(this->texts().pairingNotStoredSnack(), kNotStoredMessageDuration);
        });
        m_pairingWindow->applyTexts(texts);
        next = m_pairingWindow;
    }
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    // The screen going away is forgotten at once; it is deleted once control returns.
    if (previous == m_controlPanel)
        m_controlPanel = nullptr;
    if (previous == m_pairingWindow)
        m_pairingWindow = nullptr;
    if (previous) {
        // The old screen may be the caller (the pairing window's success): it goes once control returns.
        m_stack->removeWidget(previous);
        previous->hide();
        previous->deleteLater();
    }
}

bool CompanionApp::eventFilter(QObject* watched, QEvent* event) {
    // Delivered before the window is drawn: the screen put off while hidden is built now.
    if (watched == m_host.window && event->type() == QEvent::Show && m_stack && !m_stack->currentWidget())
        route(m_authState);
    if (watched == m_host.window && event->type() == QEvent::Close) {
        // A log-off or shut-down is never refused; anything else only hides the window.
        if (qApp->isSavingSession())
            return false;
        event->ignore();
        m_host.windowManager->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kn
