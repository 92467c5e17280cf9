/*
 * Draws the status card above the tabs: an icon, a title, an optional explanation and an optional
 * progress bar. Every part comes from one view that statusHeaderOf builds from the source's
 * current state and the texts. render does nothing until applyTexts has stored texts, then
 * rewrites every part each time, so it can follow any notification. A palette change renders again
 * so the icon picks up the new theme's colour.
 */
#include "ui/status_header.h"

#include "l10n/app_localizations.h"
#include "presenters/status_presenters.h"
#include "theme/kn_colors.h"
#include "ui/control_panel_source.h"
#include "ui/panel_context.h"
#include "ui/status_widgets.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

namespace kn {

namespace {
constexpr int kIconSize = 24;
constexpr int kProgressSteps = 1000;
} // namespace

StatusHeader::StatusHeader(PanelContext& context, QWidget* parent) : QFrame(parent), m_context(context) {
    setObjectName(QStringLiteral("statusHeader"));
    setProperty("card", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("statusHeaderIcon"));
    m_icon->setFixedSize(44, 44);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("statusHeaderTitle"));
    m_title->setProperty("textStyle", QStringLiteral("title"));
    m_title->setWordWrap(true);
    m_explanation = new QLabel(this);
    m_explanation->setObjectName(QStringLiteral("statusHeaderExplanation"));
    m_explanation->setProperty("textStyle", QStringLiteral("body"));
    m_explanation->setWordWrap(true);
    text->addWidget(m_title);
    text->addWidget(m_explanation);
    text->addStretch(1);
    row->addLayout(text, 1);
    layout->addLayout(row);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("statusHeaderProgress"));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    // Hidden until a view carries a progress value.
    m_progress->hide();
    layout->addWidget(m_progress);
}

StatusHeader::~StatusHeader() = default;

void StatusHeader::applyTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    render();
}

void StatusHeader::render() {
    // No texts yet, so nothing to draw.
    if (!m_texts)
        return;
    const StatusHeaderView view = statusHeaderOf(m_context.source.state(), *m_texts);
    // The same role name is set on the icon and on the bar, so both follow the state's colour.
    const QString role = QString::fromLatin1(colorRoleName(view.color));
    setStyleRole(m_icon, "tintRole", role);
    m_icon->setPixmap(themedIcon(view.icon, roleColor(view.color), kIconSize).pixmap(kIconSize, kIconSize));
    m_title->setText(view.title);
    m_explanation->setText(view.explanation.value_or(QString()));
    m_explanation->setVisible(view.explanation.has_value());
    m_progress->setVisible(view.progress.has_value());
    setStyleRole(m_progress, "role", role);
    // With no progress the value is 0, and the bar is already hidden.
    m_progress->setValue(int(std::lround(view.progress.value_or(0.0) * kProgressSteps)));
    // Title and explanation are joined for screen readers: "Uploading" and "3 races" give
    // "Uploading. 3 races".
    setAccessibleName(view.explanation ? view.title + QStringLiteral(". ") + *view.explanation : view.title);
    m_progress->setAccessibleName(view.explanation.value_or(QString()));
}

void StatusHeader::changeEvent(QEvent* event) {
    // A new theme: the icon is drawn in the state colour, so draw it again.
    if (event->type() == QEvent::PaletteChange)
        render();
    // Passed on after rendering so the base class still handles the event.
    QFrame::changeEvent(event);
}

} // namespace kn
