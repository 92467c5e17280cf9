/*
 * Shows queued messages one at a time in a frame pinned to the bottom centre of its host widget.
 * showMessage appends to a queue and calls showNext only while the single-shot timer is idle. Each
 * timeout calls showNext again, which either shows the next message and restarts the timer or
 * clears the label and hides the frame once the queue is empty. An event filter on the host places
 * the frame again on each resize while it is visible.
 */
#include "ui/message_area.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace kn {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
} // namespace

MessageArea::MessageArea(QWidget* host) : QFrame(host) {
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("snackText"));
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageArea::showNext);
    hide();
    if (host)
        host->installEventFilter(this);
}

void MessageArea::showMessage(const QString& text, std::chrono::milliseconds duration) {
    m_waiting.append({text, duration});
    // The queue may hold one more than kMaxWaiting while no message is shown, because showNext
    // takes that newest one off at once.
    while (m_waiting.size() > kMaxWaiting + (m_timer.isActive() ? 0 : 1))
        m_waiting.removeFirst();
    if (!m_timer.isActive())
        showNext();
}

QString MessageArea::currentText() const {
    // The timer runs exactly while a message is on screen, so its state rather than the label
    // decides.
    return m_timer.isActive() ? m_label->text() : QString();
}

void MessageArea::showNext() {
    if (m_waiting.isEmpty()) {
        m_label->clear();
        hide();
        return;
    }
    const Message next = m_waiting.takeFirst();
    m_label->setText(next.text);
    setAccessibleName(next.text);
    place();
    show();
    raise();
    m_timer.start(next.duration);
    emit messageShown(next.text, qint64(next.duration.count()));
}

void MessageArea::place() {
    QWidget* host = parentWidget();
    if (!host)
        return;
    // The frame is at most 560 wide and keeps 16 on each side; a 400-wide host gives 368.
    const int width = std::min(kMaxWidth, host->width() - 2 * kMargin);
    if (width <= 0)
        return;
    // Falls back to the size hint when the layout reports no height for the width.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - height - kMargin, width, height);
}

bool MessageArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace kn
