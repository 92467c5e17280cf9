#include "ui/update_notice.h"

#include "l10n/app_localizations.h"
#include "theme/kn_colors.h"
#include "ui/panel_context.h"
#include "ui/widgets.h"
#include "update/update_checker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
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
    notice->addLayout(text, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("updateDismissButton"));
    m_dismiss->setCursor(Qt::PointingHandCursor);
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_context.updateChecker.dismissCurrent(); });
    notice->addWidget(m_dismiss, 0, Qt::AlignTop);
    hide();
}

UpdateNotice::~UpdateNotice() = default;

void UpdateNotice::applyTexts(const AppLocalizations& texts) {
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
    const QString version = m_context.updateChecker.latestVersion().value_or(QString());
    // A store-managed install updates by itself: one line, nothing to dismiss.
    setProperty("storeManaged", msix);
    m_icon->setPixmap(
        themedIcon(msix ? QStringLiteral("info") : QStringLiteral("system_update"), c.accent, 22)
            .pixmap(22, 22));
    m_title->setVisible(!msix);
    m_title->setText(msix ? QString() : m_texts->updateBannerTitle(version));
    m_body->setText(msix ? m_texts->storeManagedUpdateLine(version) : m_texts->updateBannerBody());
    m_dismiss->setVisible(!msix);
    m_dismiss->setIcon(themedIcon(QStringLiteral("close"), c.textMuted, 16));
    m_dismiss->setToolTip(m_texts->updateDismiss());
    m_dismiss->setAccessibleName(m_texts->updateDismiss());
}

} // namespace kn
