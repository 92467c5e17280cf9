/*
 * Provides shared building blocks for the panel: line icons tinted to a colour, style
 * re-application, a two-segment pill switcher, a spinning progress arc, a titled card and a
 * confirmation dialog. The painted widgets read the current theme colours from KnColorsContext at
 * each paint, and PillSwitcher re-tints its segments on palette or style changes. PillSwitcher and
 * the spinner move only while visible, driven by an animation or timer that the widget owns. Icons
 * are baked into pixmaps in a single colour, so any change of colour needs a new themedIcon call.
 */
#include "ui/widgets.h"

#include "l10n/app_localizations.h"
#include "theme/app_typography.h"
#include "theme/kn_colors.h"
#include "ui/line_icon.h"

#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kn {

QIcon themedIcon(const QString& name, const QColor& color, int size) {
    // This runs before the file is opened because the icon resources are registered there; without
    // it the read could find no file.
    AppTypography::loadFonts(); // registers the bundled resources, icons included
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    const QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QIcon icon;
    // There is one pixmap per device pixel ratio. For size 16 the second is 32×32 pixels but is
    // still painted in 16×16 logical units, so high-density screens get a sharp icon.
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintLineIcon(svg, painter, QRectF(0, 0, size, size));
        // The artwork is black on transparent: keep its shape, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, size, size), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void repolish(QWidget* widget) {
    // Unpolishing and then polishing makes the style evaluate property selectors again. Setting a
    // property alone does not restyle the widget.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

PillSwitcher::PillSwitcher(const QString& firstName, const QString& secondName, QWidget* parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    const QString names[2] = {firstName, secondName};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(names[i]);
        button->setCheckable(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setAutoRaise(true);
        button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; "
                                             "padding: 6px 14px; }"));
        // The click does not move the thumb; the selection changes only through setSelected.
        connect(button, &QToolButton::clicked, this, [this, i] {
            if (i != m_selected)
                emit chosen(i);
        });
        layout->addWidget(button, 1);
        m_segments[i] = button;
    }
    m_animation->setDuration(int(kSlide.count()));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_thumb = value.toDouble();
        update();
    });
    updateSegments();
}

QAbstractButton* PillSwitcher::segment(int index) const {
    return m_segments[index];
}

void PillSwitcher::setLabels(const QString& first, const QString& second) {
    m_segments[0]->setText(first);
    m_segments[1]->setText(second);
    m_segments[0]->setAccessibleName(first);
    m_segments[1]->setAccessibleName(second);
}

void PillSwitcher::setIcons(const QString& first, const QString& second) {
    m_icons[0] = first;
    m_icons[1] = second;
    updateSegments();
}

void PillSwitcher::setSelected(int index) {
    // Choosing the current index again returns early and leaves a running slide undisturbed.
    if (index == m_selected)
        return;
    m_selected = index;
    m_animation->stop();
    if (isVisible()) {
        // The slide starts from m_thumb, not from the old index, so a change made mid-slide
        // reverses from where the thumb is. A hidden widget jumps straight to the target instead.
        m_animation->setStartValue(m_thumb);
        m_animation->setEndValue(double(index));
        m_animation->start();
    } else {
        m_thumb = index;
    }
    updateSegments();
    update();
}

void PillSwitcher::updateSegments() {
    const KnColors& c = KnColorsContext::c();
    for (int i = 0; i < 2; ++i) {
        const bool selected = i == m_selected;
        const QColor color = selected ? c.accent : c.textMuted;
        QFont font = AppTypography::label();
        font.setPixelSize(13);
        font.setWeight(selected ? QFont::Bold : QFont::Medium);
        m_segments[i]->setFont(font);
        QPalette palette = m_segments[i]->palette();
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::WindowText, color);
        m_segments[i]->setPalette(palette);
        // The colour goes into the style sheet as well as the palette, because a style sheet rule
        // wins over the palette. This sheet replaces the constructor's sheet with the same rules
        // plus the colour.
        m_segments[i]->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; "
                                                    "padding: 6px 14px; color: %1; }")
                                         .arg(color.name()));
        m_segments[i]->setProperty("selected", selected);
        m_segments[i]->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        // The icons are re-tinted here because themedIcon bakes the colour into its pixmaps.
        if (!m_icons[i].isEmpty())
            m_segments[i]->setIcon(themedIcon(m_icons[i], color, 16));
    }
}

QRectF PillSwitcher::thumbRect() const {
    // The thumb covers half of the track, which is inset by 3 px. For a 200 px wide widget the
    // track is 194 px and each half is 97 px, so m_thumb 1 puts the thumb's left edge at 3 + 97 =
    // 100.
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal width = track.width() / 2;
    return QRectF(track.left() + m_thumb * width, track.top(), width, track.height());
}

void PillSwitcher::paintEvent(QPaintEvent*) {
    const KnColors& c = KnColorsContext::c();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(c.borderSubtle, 1));
    painter.setBrush(c.surfaceAlt);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const QRectF thumb = thumbRect();
    painter.setPen(QPen(c.border, 1));
    painter.setBrush(c.surfaceRaised);
    painter.drawRoundedRect(thumb, thumb.height() / 2, thumb.height() / 2);
}

void PillSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void PillSwitcher::changeEvent(QEvent* event) {
    // A new theme: redraw the segments in its colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateSegments();
    QWidget::changeEvent(event);
}

CircularSpinner::CircularSpinner(int diameter, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Turning 24 degrees every 40 ms takes 15 ticks, or 600 ms, per full turn. The modulo
        // keeps the angle in 0..359.
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

void CircularSpinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void CircularSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the diameter but never drops below 2 px: a diameter of 18 gives 2.25
    // and 12 gives 2.
    const qreal pen = std::max(2.0, m_diameter / 8.0);
    QPen arc(m_color.value_or(KnColorsContext::c().accent), pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // The box is inset by the stroke width so the round caps stay inside the widget.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt measures arc angles in sixteenths of a degree, counter-clockwise. Negating the start
    // makes the 270 degree arc turn clockwise, leaving a 90 degree gap.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void CircularSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer runs only while the spinner is shown, so a hidden spinner causes no repaints.
    m_timer->start();
}

void CircularSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}

SectionCard::SectionCard(TitleOf titleOf, QWidget* content, QWidget* parent)
    : QWidget(parent), m_titleOf(std::move(titleOf)), m_title(new QLabel(this)), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_title->setObjectName(QStringLiteral("sectionTitle"));
    m_title->setProperty("textStyle", QStringLiteral("sectionTitle"));
    layout->addWidget(m_title);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("sectionCard"));
    card->setProperty("card", true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 14);
    // The content is moved into the card, so the card's layout sizes it to the card's width and
    // deletes it along with the card.
    content->setParent(card);
    cardLayout->addWidget(content);
    layout->addWidget(card, 1);
}

// The title stays empty until the first applyTexts call, and the title function is asked again on
// every call.
void SectionCard::applyTexts(const AppLocalizations& texts) {
    // Language-independent upper case, as in every other heading.
    m_title->setText(m_titleOf(texts).toUpper());
}

// --- Confirmation dialog

void setButtonLabel(QAbstractButton* button, const QString& text) {
    // Doubling each ampersand makes it display literally, so "R&D" becomes "R&&D" and no Alt
    // shortcut is created. The accessible name keeps the text as given.
    button->setText(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
    button->setAccessibleName(text);
}

QDialog* confirmationDialog(QWidget* parent, const QString& name, const ConfirmationTexts& texts,
                            bool popup) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name + QLatin1String("Dialog"));
    dialog->setWindowTitle(texts.title);
    dialog->setAccessibleName(texts.title);
    if (popup) {
        // A popup closes when a click lands outside it. NoMouseReplay keeps that click from
        // reaching the widget beneath, and StyledBackground lets the style sheet paint the
        // frameless window's background.
        dialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        dialog->setAttribute(Qt::WA_NoMouseReplay);
        dialog->setAttribute(Qt::WA_StyledBackground);
    }
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);
    auto* title = new QLabel(texts.title, dialog);
    title->setObjectName(name + QLatin1String("DialogTitle"));
    title->setProperty("textStyle", QStringLiteral("headline"));
    title->setWordWrap(true);
    auto* text = new QLabel(texts.text, dialog);
    text->setObjectName(name + QLatin1String("DialogText"));
    text->setProperty("textStyle", QStringLiteral("body"));
    text->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(dialog);
    cancel->setObjectName(name + QLatin1String("CancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    setButtonLabel(cancel, texts.cancel);
    auto* confirm = new QPushButton(dialog);
    confirm->setObjectName(name + QLatin1String("ConfirmButton"));
    confirm->setProperty("variant", QStringLiteral("filled"));
    confirm->setProperty("danger", true);
    setButtonLabel(confirm, texts.confirm);
    // The confirmations are destructive: Enter cancels, only a deliberate click confirms.
    cancel->setDefault(true);
    confirm->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // The width is fixed first so the wrapped labels know their height; adjustSize then fits the
    // dialog's height to them.
    dialog->setFixedWidth(420);
    dialog->adjustSize();
    if (popup && parent) {
        const QWidget* host = parent->window();
        // A top-level move takes global coordinates. The host window's centre on screen, minus the
        // dialog's own centre offset, lines the two centres up.
        dialog->move(host->mapToGlobal(host->rect().center()) - dialog->rect().center());
    }
    // The dialog is owned by parent through the QObject tree; with no parent, the caller must
    // delete it.
    return dialog;
}

} // namespace kn
