#pragma once

#include "presenters/color_role.h"

#include <QColor>
#include <QString>

class QWidget;

namespace kn {

// The active theme's colour for a role.
QColor roleColor(ColorRole role);

// Sets a property that the style sheet selects on, and re-applies the style only when it changed
// (re-polishing on every render would restyle the whole tab each time the orchestrator notifies).
void setStyleRole(QWidget* widget, const char* property, const QString& value);

} // namespace kn

#include <QLayout>
#include <QList>

namespace kn {

// Lays its items out left to right and starts a new line when the width runs out.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_gap;
};

} // namespace kn
