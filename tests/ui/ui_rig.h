#pragma once

// A companion interface on real parts where it matters. The session, the
// pairing client, the language and the update check are the composition
// root's own: a CompanionProcess on fakes and the fake backend, never started,
// so its pipeline stays idle. The window is a real QMainWindow (offscreen).
// The interface root runs on a fake orchestrator with the frame's few members,
// so that a test can put the panel in any state and hold any operation; the
// real orchestrator behind the window is the start-up and end-to-end tests'.

#include "app/companion_app.h"
#include "app/companion_process.h"
#include "l10n/app_localizations.h"
#include "l10n/language_preference.h"
#include "pairing/auth_manager.h"
#include "pairing/pairing_client.h"
#include "platform/gui/qt_window_manager.h"
#include "platform/qt/qt_http_client.h"
#include "support/fake_backend.h"
#include "support/fake_platform.h"
#include "support/fake_startup_channel.h"
#include "support/fake_tray_icon.h"
#include "support/fake_watcher_platform.h"
#include "theme/color_scheme_source.h"
#include "ui/control_panel.h"
#include "ui/control_panel_source.h"
#include "ui/message_area.h"
#include "update/package_context.h"
#include "update/update_checker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <coroutine>
#include <vector>

namespace kn::test {

// Opens when the test says so: an operation of the fake source can be held on it.
class Gate {
public:
    bool closed = false;
    // Resumes every held operation, inside this call.
    void open() {
        closed = false;
        const auto waiting = std::exchange(m_waiting, {});
        for (std::coroutine_handle<> handle : waiting)
            handle.resume();
    }
    auto pass() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const noexcept { return !gate.closed; }
            void await_suspend(std::coroutine_handle<> handle) { gate.m_waiting.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    int waiting() const { return int(m_waiting.size()); }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
};

// The orchestrator as the panel sees it: values set by the test, operations
// counted, answered from fields, and held on a gate where the test asks.
class FakePanelSource final : public ControlPanelSource {
public:
    PanelState panel{.watchedFolder = QStringLiteral("C:/Games/Le Mans Ultimate/UserData/Log/Results"),
                     .authState = AuthState::paired,
                     .linked = true};
    QList<ActivityEvent> activity;
    bool pending = false;
    int validations = 0;
    int confirms = 0;
    int cancels = 0;
    int scans = 0;
    int retries = 0;
    int picks = 0;
    int refreshes = 0;
    int erases = 0;
    int signOuts = 0;

    // Answers of the operations.
    std::optional<ScanReport> scanAnswer;
    std::optional<CompanionDataWipe> eraseAnswer; // absent: the erase fails
    bool refreshFails = false;
    // The folder the picker returns and its probe; absent: the pick is cancelled.
    std::optional<QString> pickedFolder;
    LmuFolderProbe pickedProbe{.exists = true, .raceCount = 3, .shapeOk = true};
    std::optional<bool> suspiciousAnswer; // what confirmSuspicious answered, when asked
    Gate gate;                            // operations wait here while it is closed

    void set(const PanelState& state) {
        panel = state;
        emit changed();
    }

    PanelState state() const override { return panel; }
    QList<ActivityEvent> recentActivity() const override { return activity; }
    QCoro::Task<std::optional<ScanReport>> scanNow() override {
        ++scans;
        co_await gate.pass();
        co_return scanAnswer;
    }
    QCoro::Task<> retryQueueNow() override {
        ++retries;
        co_await gate.pass();
    }
    QCoro::Task<> pickLmuFolder(ConfirmSuspicious confirmSuspicious) override {
        ++picks;
        if (!pickedFolder)
            co_return;
        const LmuFolderProbe probe = pickedProbe;
        if (!probe.exists || probe.raceCount == 0 || !probe.shapeOk) {
            suspiciousAnswer = co_await confirmSuspicious(probe);
            if (!*suspiciousAnswer)
                co_return;
        }
        panel.watchedFolder = pickedFolder;
        emit changed();
    }
    QCoro::Task<> refreshSessionStatus() override {
        ++refreshes;
        co_await gate.pass();
        if (refreshFails)
            throw std::runtime_error("refresh failed");
    }
    QCoro::Task<CompanionDataWipe> eraseAllCompanionData() override {
        ++erases;
        co_await gate.pass();
        if (!eraseAnswer)
            throw std::runtime_error("erase failed");
        co_return *eraseAnswer;
    }
    QCoro::Task<> signOutLocal() override {
        ++signOuts;
        co_return;
    }

    bool rePairConfirmationPending() const override { return pending; }
    QCoro::Task<> confirmRePair() override {
        ++confirms;
        pending = false;
        emit changed();
        co_return;
    }
    void cancelRePairConfirmation() override {
        ++cancels;
        pending = false;
        emit changed();
    }
    void validateSession() override { ++validations; }
    void requestRePair() {
        pending = true;
        emit changed();
    }
};

struct UiRig {
    QTemporaryDir dir;
    FakeAppEnvironment environment;
    FakeBackend backend;
    ManualClock clock;
    MemoryCredentialStore secure;
    FakePreferenceStore preferences;
    FakeSteamInstallLookup steam;
    FakeTrayIcon tray;
    FakeUrlLauncher urls;
    FakeStartupChannel startup;
    FakePanelSource orchestrator;
    // What the panel takes for now (the activity ages).
    QDateTime now = QDateTime(QDate(2025, 12, 13), QTime(23, 46));
    FixedColorSchemeSource scheme;
    QMainWindow window;
    QtWindowManager windowManager{&window};
    const std::chrono::milliseconds httpTimeout;
    // Made on first use, so that a test may set the preferences and the stored session first.
    std::unique_ptr<CompanionProcess> process;
    std::unique_ptr<CompanionApp> app;
    QList<QStringList> trayTexts; // the tray's texts, each time they were pushed

    explicit UiRig(std::chrono::milliseconds httpTimeout = std::chrono::milliseconds{2000})
        : httpTimeout(httpTimeout) {
        environment.executable = dir.filePath(QStringLiteral("kerbnote-companion"));
        environment.home = dir.path();
    }
    ~UiRig() {
        app.reset();
        if (process)
            process->shutdown();
    }

    CompanionProcess& companion() {
        if (!process) {
            const QString support = dir.filePath(QStringLiteral("support"));
            const std::chrono::milliseconds timeout = httpTimeout;
            process = std::make_unique<CompanionProcess>(
                CompanionPlatform{
                    .clock = &clock,
                    .environment = &environment,
                    .credentials = &secure,
                    .preferences = &preferences,
                    .steam = &steam,
                    .trayIcon = &tray,
                    .urlLauncher = &urls,
                    .windowManager = &windowManager,
                    .makeHttpClient = [timeout] { return std::make_unique<QtHttpClient>(timeout); },
                    .supportFolder = [support] { return support; }},
                CompanionSettings{.backend = backend.settings(),
                                  .productWebPage = QStringLiteral("https://kerbnote.app"),
                                  .defaultSteamRoots = QStringList(),
                                  .watchNetwork = false});
        }
        return *process;
    }
    AuthManager& auth() { return companion().authManager(); }
    PairingClient& pairing() { return companion().pairingClient(); }
    LanguagePreference& language() { return companion().language(); }
    UpdateChecker& updates() { return companion().updateChecker(); }

    // Builds the root with the system languages given and shows the window.
    void start(const QStringList& systemLanguages = {QStringLiteral("en-US")}, bool show = true) {
        CompanionAppHost host;
        host.window = &window;
        host.windowManager = &windowManager;
        host.colorScheme = &scheme;
        host.systemLanguages = systemLanguages;
        host.urlLauncher = &urls;
        host.webPageHost = QStringLiteral("kerbnote.app");
        host.startupChannel = &startup;
        host.now = [this] { return now; };
        host.onTextsApplied = [this](const AppLocalizations& t) {
            trayTexts << QStringList{
                t.trayStatusWatching(), t.trayMenuOpenPanel(),
                t.trayMenuRePair(),     t.trayMenuOpenSite(QStringLiteral("kerbnote.app")),
                t.trayMenuQuit(),       t.trayProductName()};
        };
        app = std::make_unique<CompanionApp>(auth(), pairing(), orchestrator, language(), updates(),
                                             PackageContext::detect(), host);
        windowManager.prepare(WindowOptions{}, {});
        app->start();
        if (show) {
            windowManager.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
    }

    // Publishes a session state as the auth manager does and lets the router see it.
    void publish(AuthState state) {
        auth()._emit(state);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    template <typename T = QWidget> T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        if (auto* label = find<QLabel>(name))
            return label->text();
        if (auto* button = find<QAbstractButton>(name))
            return button->text();
        return {};
    }
    void markInstalled() {
        QFile marker(dir.filePath(QStringLiteral(".session_marker")));
        if (marker.open(QIODevice::WriteOnly))
            marker.write("paired");
    }
};

// A control panel on the rig's fakes, in the rig's window, with the window's
// message area; without the interface root around it.
struct PanelRig : UiRig {
    struct Opening {
        QString language = QStringLiteral("en");
        bool isMsix = false;
        bool visible = true;
        WindowManager* manager = nullptr; // the rig's own when null
        StartupChannel* startupChannel = nullptr;
        std::chrono::milliseconds validationInterval = ControlPanel::kValidationInterval;
    };
    QPointer<MessageArea> messages;
    std::unique_ptr<ControlPanel> panel;
    QString shownLanguage = QStringLiteral("en");

    void openPanel(const Opening& how) {
        shownLanguage = how.language;
        windowManager.prepare(WindowOptions{}, {});
        if (how.visible) {
            windowManager.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        if (!messages)
            messages = new MessageArea(&window);
        ControlPanel::Options options;
        options.validationInterval = how.validationInterval;
        panel =
            std::make_unique<ControlPanel>(PanelContext{.source = orchestrator,
                                                        .updateChecker = updates(),
                                                        .languagePreference = language(),
                                                        .displayedLanguage = [this] { return shownLanguage; },
                                                        .isMsix = how.isMsix,
                                                        .urlLauncher = &urls,
                                                        .messages = messages,
                                                        .webPageHost = QStringLiteral("kerbnote.app"),
                                                        .startupChannel = how.startupChannel,
                                                        .now = [this] { return now; }},
                                           &window, how.manager ? *how.manager : windowManager, options);
        panel->applyTexts(lookupAppLocalizations(how.language));
        auto* stack = new QStackedWidget;
        window.setCentralWidget(stack);
        stack->addWidget(panel.get());
        QCoreApplication::processEvents(); // children added to a shown window show on the next turn
    }
    ~PanelRig() {
        if (panel)
            panel->setParent(nullptr);
    }
};

} // namespace kn::test
