#include "ui/toggle_switch.h"

#include "theme/kn_colors.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kn {

namespace {
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 22;
constexpr int kFocusMargin = 3; // room for the focus ring around the track
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent), m_animation(new QVariantAnimation(this)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click does not take the focus, so the focus ring marks keyboard use only.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(int(kSlide.count()));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const {
    return {kTrackWidth + 2 * kFocusMargin, kTrackHeight + 2 * kFocusMargin};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

// Every change of the checked state moves the thumb: set by the program (checkStateSet)
// or by a click or key (nextCheckState, which does not pass through checkStateSet).
void ToggleSwitch::checkStateSet() {
    QAbstractButton::checkStateSet();
    slideTo(isChecked());
}

void ToggleSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    slideTo(isChecked());
}

void ToggleSwitch::slideTo(bool on) {
    const double target = on ? 1.0 : 0.0;
    m_animation->stop();
    if (!isVisible() || m_position == target) {
        m_position = target;
        update();
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    m_animation->start();
}

void ToggleSwitch::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const KnColors& c = KnColorsContext::c();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth,
                       kTrackHeight);
    const qreal radius = track.height() / 2;
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(0.45);

    if (hasFocus()) {
        painter.setPen(QPen(withAlpha(c.accent, 0.55), 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = track.adjusted(-2, -2, 2, 2);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    // The track fades from the off look (outlined, muted) to the on look (filled accent).
    const double t = m_position;
    const QColor offFill = c.surfaceAlt;
    const QColor onFill = c.accent;
    QColor fill = offFill;
    fill.setRedF(offFill.redF() + (onFill.redF() - offFill.redF()) * t);
    fill.setGreenF(offFill.greenF() + (onFill.greenF() - offFill.greenF()) * t);
    fill.setBlueF(offFill.blueF() + (onFill.blueF() - offFill.blueF()) * t);
    if (m_hovered && enabled)
        fill = blendOver(fill, c.hoverOverlay);
    painter.setPen(t < 0.5 ? QPen(c.border, 1.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);

    // The thumb grows a little when on, as a Material switch does.
    const qreal offSize = kTrackHeight - 10;
    const qreal onSize = kTrackHeight - 6;
    const qreal size = offSize + (onSize - offSize) * t;
    const qreal left = track.left() + track.height() / 2;
    const qreal right = track.right() - track.height() / 2;
    const QPointF centre(left + (right - left) * t, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(t < 0.5 ? c.textMuted : QColor(Qt::white));
    painter.drawEllipse(centre, size / 2, size / 2);
}

} // namespace kn
