#pragma once

#include <QAbstractButton>
#include <chrono>

class QVariantAnimation;

namespace kn {

// An on/off switch: a rounded track with a thumb that slides to the right when
// on. It is a checkable button, so the keyboard (Space), click() and screen
// readers (a check box with its checked state) work as with any check box.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSlide{150};

    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the thumb is drawn: 0 off, 1 on (in between while it slides).
    double thumbPosition() const { return m_position; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void checkStateSet() override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void slideTo(bool on);

    double m_position = 0.0;
    bool m_hovered = false;
    QVariantAnimation* m_animation;
};

} // namespace kn
