#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>

class QLabel;

namespace kn {

// The window's message area: one snack bar at the bottom of its host widget
// that shows transient messages one after another, each for its duration, and
// hides itself. It belongs to the window, not to a screen, so a message stays
// when the screen below it changes.
class MessageArea : public QFrame {
    Q_OBJECT
public:
    // How long a message stays unless the caller says otherwise.
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};
    // Messages waiting behind the shown one; the oldest waiting is dropped beyond this.
    static constexpr int kMaxWaiting = 4;

    // Places itself over the bottom of `host` and follows its size.
    explicit MessageArea(QWidget* host);

    void showMessage(const QString& text, std::chrono::milliseconds duration = kDefaultDuration);
    // The message on screen; empty when none is.
    QString currentText() const;
    int waitingCount() const { return int(m_waiting.size()); }

signals:
    // A message came on screen and stays for `durationMs` milliseconds.
    void messageShown(const QString& text, qint64 durationMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Message {
        QString text;
        std::chrono::milliseconds duration;
    };
    void showNext();
    void place();

    QLabel* m_label;
    QTimer m_timer;
    QList<Message> m_waiting;
};

} // namespace kn
