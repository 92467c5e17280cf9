#pragma once

#include "sync/sync_outcome.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>

namespace kn {

class AppLocalizations;

// The recent-activity record as a list model, newest first, at most kMaxRows.
// setEvents() turns a new record into row insertions and removals where it can
// (a new event is one row inserted at the top), so a view keeps its scroll
// position; the ages of the kept rows are refreshed in place.
class ActivityListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 200;

    enum Role {
        TitleRole = Qt::DisplayRole, // the outcome's title
        FileNameRole = Qt::UserRole + 1,
        AgeRole,       // "5m ago"
        ColorRoleRole, // int(ColorRole) of the outcome
        IconRole,      // the bundled icon's name
    };

    explicit ActivityListModel(QObject* parent = nullptr);

    // The record (newest first) and the time the ages are measured to.
    void setEvents(const QList<ActivityEvent>& events, const QDateTime& now);
    // Retitles every row (a language change).
    void setTexts(const AppLocalizations& texts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void refreshAll();

    const AppLocalizations* m_texts = nullptr;
    QList<ActivityEvent> m_events;
    QDateTime m_now;
};

} // namespace kn
