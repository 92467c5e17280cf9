/*
 * Shows the checker's update offer in the panel. The constructor builds an icon, a title and body,
 * a wrapping row of Download and Release notes buttons and a dismiss button, and leaves the frame
 * hidden. render() fills these from the checker, the context's MSIX flag and the stored texts, and
 * shows the frame only when texts are set and an update is available. Nothing appears until
 * applyTexts has run once, because render() stays hidden while m_texts is null. The buttons pass
 * work on to the URL launcher or to the checker's dismissCurrent().
 */
#include "ui/update_notice.h"

#include "l10n/app_localizations.h"
#include "platform/url_launcher.h"
#include "presenters/status_presenters.h"
#include "theme/kn_colors.h"
#include "ui/panel_context.h"
#include "ui/status_widgets.h"
#include "ui/widgets.h"
#include "update/update_checker.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kn {

UpdateNotice::UpdateNotice(PanelContext& context, QWidget* parent) : QFrame(parent), m_context(context) {
    setObjectName(QStringLiteral("updateNotice"));
    auto* notice = new QHBoxLayout(this);
    notice->setContentsMargins(14, 12, 10, 12);
    notice->setSpacing(12);
    m_icon = new QLabel(this);
    notice->addWidget(m_icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("updateTitle"));
    m_title->setProperty("textStyle", QStringLiteral("title"));
    m_title->setWordWrap(true);
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("updateBody"));
    m_body->setProperty("textStyle", QStringLiteral("label"));
    m_body->setWordWrap(true);
    text->addWidget(m_title);
    text->addWidget(m_body);
    // Download and Release notes, in a row that wraps when the window is narrow.
    m_buttons = new QWidget(this);
    m_buttons->setObjectName(QStringLiteral("updateButtons"));
    // FlowLayout reports a height for each width, so the two buttons drop to a second line instead
    // of widening the panel.
    auto* buttons = new FlowLayout(m_buttons, 8);
    buttons->setContentsMargins(0, 6, 0, 0);
    m_download = new QPushButton(m_buttons);
    m_download->setObjectName(QStringLiteral("updateDownloadButton"));
    m_download->setProperty("variant", QStringLiteral("filled"));
    m_download->setCursor(Qt::PointingHandCursor);
    connect(m_download, &QPushButton::clicked, this, &UpdateNotice::_openDownload);
    m_releaseNotes = new QPushButton(m_buttons);
    m_releaseNotes->setObjectName(QStringLiteral("updateReleaseNotesButton"));
    m_releaseNotes->setProperty("variant", QStringLiteral("outlined"));
    m_releaseNotes->setCursor(Qt::PointingHandCursor);
    connect(m_releaseNotes, &QPushButton::clicked, this, [this] {
        // Whether the browser opened is not reported: the page is a nicety.
        if (const auto& notes = m_context.updateChecker.releaseNotesUrl(); notes && m_context.urlLauncher)
            m_context.urlLauncher->openUrl(QUrl(*notes));
    });
    buttons->addWidget(m_download);
    buttons->addWidget(m_releaseNotes);
    text->addWidget(m_buttons);
    notice->addLayout(text, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("updateDismissButton"));
    m_dismiss->setCursor(Qt::PointingHandCursor);
    // dismissCurrent() stores the version and emits changed(). The next render() then hides the
    // notice, because hasUpdateAvailable() is false for a dismissed version.
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_context.updateChecker.dismissCurrent(); });
    notice->addWidget(m_dismiss, 0, Qt::AlignTop);
    hide();
}

UpdateNotice::~UpdateNotice() = default;

void UpdateNotice::applyTexts(const AppLocalizations& texts) {
    // Only the pointer is kept, so the localizations must outlive this widget or be replaced by a
    // later applyTexts call.
    m_texts = &texts;
    render();
}

void UpdateNotice::render() {
    const bool offered = m_texts && m_context.updateChecker.hasUpdateAvailable();
    setVisible(offered);
    if (!offered)
        return;
    const KnColors& c = KnColorsContext::c();
    const bool msix = m_context.isMsix;
    // hasUpdateAvailable() already requires a latest version, so value_or only satisfies the
    // optional type here.
    const QString version = m_context.updateChecker.latestVersion().value_or(QString());
    // A store-managed install updates by itself: one line, nothing to dismiss.
    setProperty("storeManaged", msix);
    m_icon->setPixmap(
        themedIcon(msix ? QStringLiteral("info") : QStringLiteral("system_update"), c.accent, 22)
            .pixmap(22, 22));
    m_title->setVisible(!msix);
    m_title->setText(msix ? QString() : m_texts->updateBannerTitle(version));
    m_body->setText(msix ? m_texts->storeManagedUpdateLine(version) : m_texts->updateBannerBody());
    m_buttons->setVisible(!msix);
    if (!msix) {
        m_download->setText(m_texts->updateDownload());
        m_download->setIcon(themedIcon(QStringLiteral("download"), QColor(Qt::white), 16));
        // The button shows only when the manifest gave an https release-notes address. render()
        // checks this again each time, since a later fetch can drop the address.
        m_releaseNotes->setVisible(m_context.updateChecker.releaseNotesUrl().has_value());
        m_releaseNotes->setText(m_texts->updateReleaseNotes());
        m_releaseNotes->setIcon(themedIcon(QStringLiteral("notes"), c.textPrimary, 16));
    }
    m_dismiss->setVisible(!msix);
    // The icon, tooltip and accessible name are set even for a store-managed install, where the
    // button stays hidden.
    m_dismiss->setIcon(themedIcon(QStringLiteral("close"), c.textMuted, 16));
    m_dismiss->setToolTip(m_texts->updateDismiss());
    m_dismiss->setAccessibleName(m_texts->updateDismiss());
}

void UpdateNotice::_openDownload() {
    const QString address = downloadAddressOf(m_context.updateChecker.downloadUrl(), m_context.webPageHost);
    // Noted before asking the launcher: the language may change while the browser starts.
    const QPointer<MessageArea> messages = m_context.messages;
    const AppLocalizations* texts = m_texts;
    // A missing launcher counts as a failure, so the user is still told that the download page did
    // not open.
    const bool opened = m_context.urlLauncher && m_context.urlLauncher->openUrl(QUrl(address));
    if (!opened && messages && texts)
        messages->showMessage(texts->updateDownloadFailed(m_context.webPageHost));
}

void UpdateNotice::changeEvent(QEvent* event) {
    // A new theme: the icons are drawn in the theme's colours.
    if (event->type() == QEvent::PaletteChange)
        render();
    QFrame::changeEvent(event);
}

} // namespace kn
