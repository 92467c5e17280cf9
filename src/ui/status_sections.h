#pragma once

// The Status tab's three sections. Passive views: each draws a PanelState (or
// the activity record) given to render(); the buttons report through callbacks
// that the tab's controller serves.

#include "ui/control_panel_source.h"

#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace kn {

class ActivityListModel;
class AppLocalizations;
class CircularSpinner;

// The watched folder, a driver-name detection failure, "Change folder…" and where the folder usually is.
class FolderSection : public QWidget {
public:
    explicit FolderSection(QWidget* parent = nullptr);
    void applyTexts(const AppLocalizations& texts);
    void render(const PanelState& state);
    bool showHintDetails() const { return m_showHintDetails; }

    std::function<void()> onChangeFolder;

private:
    void renderHint();

    const AppLocalizations* m_texts = nullptr;
    bool m_showHintDetails = false; // lives as long as the section
    QLabel* m_path;
    QFrame* m_detectionTile;
    QLabel* m_detectionIcon;
    QLabel* m_detectionTitle;
    QLabel* m_detectionText;
    QPushButton* m_change;
    QFrame* m_hint;
    QLabel* m_hintIcon;
    QLabel* m_hintPath;
    QLabel* m_hintDetails;
    QPushButton* m_hintToggle;
};

// The last scan's summary or a running scan's progress, the queued uploads, Scan now and Retry now.
class LastScanSection : public QWidget {
public:
    explicit LastScanSection(QWidget* parent = nullptr);
    void applyTexts(const AppLocalizations& texts);
    void render(const PanelState& state);

    std::function<void()> onScanNow;
    std::function<void()> onRetryNow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeScanSpinner();

    const AppLocalizations* m_texts = nullptr;
    QWidget* m_headline;
    CircularSpinner* m_headlineSpinner;
    QLabel* m_dot;
    QLabel* m_headlineTitle;
    QLabel* m_headlineSubtitle;
    QLabel* m_noScan;
    QWidget* m_totals;
    QLabel* m_chips[2];
    QWidget* m_breakdown;
    QVBoxLayout* m_breakdownLayout;
    QStringList m_breakdownShown;
    QLabel* m_queuedLabel;
    QLabel* m_queuedValue;
    QPushButton* m_scan;
    CircularSpinner* m_scanSpinner;
    QPushButton* m_retry;
};

// Draws one activity row: the outcome's icon and title, the file name on one line, the age.
class ActivityDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 56;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The file name as the row shows it in `option`'s rectangle: cut with an ellipsis when too long.
    QString shownFileName(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    static QFont fileNameFont();
};

// The recent activity: an empty-record text, or the list of events, newest first.
class ActivitySection : public QWidget {
public:
    // The list grows with its rows up to this height, then scrolls.
    static constexpr int kMaxListHeight = 280;

    explicit ActivitySection(QWidget* parent = nullptr);
    void applyTexts(const AppLocalizations& texts);
    void render(const QList<ActivityEvent>& events, const QDateTime& now);

private:
    const AppLocalizations* m_texts = nullptr;
    QLabel* m_empty;
    QListView* m_list;
    ActivityListModel* m_model;
};

} // namespace kn
