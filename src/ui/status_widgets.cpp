/*
 * Theme-colour and style-property helpers, plus FlowLayout, which places visible items left to
 * right at their size hints and starts a new line when the next item would cross the right edge.
 */
#include "ui/status_widgets.h"

#include "theme/kn_colors.h"
#include "ui/widgets.h"

#include <QVariant>
#include <QWidget>

namespace kn {

QColor roleColor(ColorRole role) {
    return KnColorsContext::c().role(int(role));
}

// When the property already holds the value, both the write and the repolish are skipped.
void setStyleRole(QWidget* widget, const char* property, const QString& value) {
    if (widget->property(property).toString() == value)
        return;
    widget->setProperty(property, value);
    repolish(widget);
}

} // namespace kn

namespace kn {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns the items it holds and deletes whichever remain.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items << item;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // The hint puts every visible item on one line; for example, widths 60 and 50 with an
        // 8-pixel gap give 118.
        width += (width > 0 ? m_gap : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // An item wraps only if it is not first on its line. In a 100-pixel area, a 60-pixel item
        // moves x to 68, and a 50-pixel item then wraps, since 118 exceeds 100.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // Returns the total height used, measured from rect's top and including the bottom margin.
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace kn
