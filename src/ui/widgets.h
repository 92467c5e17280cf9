#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QDialog;
class QLabel;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace kn {

class AppLocalizations;

// A bundled line icon ("radar", "tune", "link_off", ...) drawn in `color`.
QIcon themedIcon(const QString& name, const QColor& color, int size = 18);

// Re-applies the style sheet to a widget after one of its selecting properties changed.
void repolish(QWidget* widget);

// A pill-shaped control of two equal segments; the selected one sits on a
// raised thumb that slides over 180 ms. Choosing the selected segment does nothing.
class PillSwitcher : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSlide{180};

    // `objectNames` name the two segment buttons (tests and screen readers find them by it).
    PillSwitcher(const QString& firstName, const QString& secondName, QWidget* parent = nullptr);

    void setLabels(const QString& first, const QString& second);
    // Icon names for the segments; drawn in the segment's colour.
    void setIcons(const QString& first, const QString& second);
    // Moves the thumb (animated when the widget is visible).
    void setSelected(int index);
    int selected() const { return m_selected; }
    QAbstractButton* segment(int index) const;

signals:
    // The user chose the segment that was not selected.
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateSegments();
    QRectF thumbRect() const;

    QToolButton* m_segments[2];
    QString m_icons[2];
    int m_selected = 0;
    double m_thumb = 0.0; // 0 = first segment, 1 = second
    QVariantAnimation* m_animation;
};

// A small circular progress indicator that turns while it is visible.
class CircularSpinner : public QWidget {
    Q_OBJECT
public:
    explicit CircularSpinner(int diameter = 18, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    std::optional<QColor> m_color;
    QTimer* m_timer;
};

// A question with a title and a text, a text button that answers no and a
// filled button in the error colour that answers yes. `name` names the dialog
// "<name>Dialog" and its parts "<name>DialogTitle", "<name>DialogText",
// "<name>CancelButton" and "<name>ConfirmButton". A pop-up closes without a
// choice when the user clicks beside it (and that click goes no further); it
// is centred over `parent`'s window. The caller connects finished() and calls open().
struct ConfirmationTexts {
    QString title;
    QString text;
    QString cancel;
    QString confirm;
};
QDialog* confirmationDialog(QWidget* parent, const QString& name, const ConfirmationTexts& texts, bool popup);

// A button's label as given: an "&" is shown, not taken for a shortcut mark.
void setButtonLabel(QAbstractButton* button, const QString& text);

// A titled section: the title in upper case as a small spaced heading, and a
// card holding the content at the card's width.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    using TitleOf = std::function<QString(const AppLocalizations&)>;

    SectionCard(TitleOf titleOf, QWidget* content, QWidget* parent = nullptr);
    void applyTexts(const AppLocalizations& texts);
    QWidget* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }

private:
    TitleOf m_titleOf;
    QLabel* m_title;
    QWidget* m_content;
};

} // namespace kn
