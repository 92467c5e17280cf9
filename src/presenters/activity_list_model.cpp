#include "presenters/activity_list_model.h"

#include "l10n/app_localizations.h"
#include "presenters/status_presenters.h"

namespace kn {

namespace {

// The same row: its outcome may have changed since (a queued row uploaded later),
// which refreshes it in place.
bool sameEvent(const ActivityEvent& a, const ActivityEvent& b) {
    return a.timestamp == b.timestamp && a.fileName == b.fileName;
}

// How many events were put in front of `before` to give `after`, when `after`
// is such a record (the older ones possibly cut at the end); absent otherwise.
std::optional<qsizetype> prependedCount(const QList<ActivityEvent>& before,
                                        const QList<ActivityEvent>& after) {
    if (before.isEmpty())
        return after.size();
    for (qsizetype added = 0; added < after.size(); ++added) {
        if (!sameEvent(after[added], before.first()))
            continue;
        const qsizetype kept = std::min(before.size(), after.size() - added);
        bool matches = true;
        for (qsizetype i = 1; i < kept && matches; ++i)
            matches = sameEvent(after[added + i], before[i]);
        if (matches && added + kept == after.size())
            return added;
    }
    return std::nullopt;
}

} // namespace

ActivityListModel::ActivityListModel(QObject* parent) : QAbstractListModel(parent) {}

void ActivityListModel::setEvents(const QList<ActivityEvent>& events, const QDateTime& now) {
    const QList<ActivityEvent> next = events.mid(0, kMaxRows);
    m_now = now;
    const std::optional<qsizetype> added = prependedCount(m_events, next);
    if (!added) {
        beginResetModel();
        m_events = next;
        endResetModel();
        return;
    }
    // The oldest rows that fell off the end first, then the new ones at the top.
    const qsizetype kept = next.size() - *added;
    if (kept < m_events.size()) {
        beginRemoveRows({}, int(kept), int(m_events.size() - 1));
        m_events.resize(kept);
        endRemoveRows();
    }
    if (*added > 0) {
        beginInsertRows({}, 0, int(*added - 1));
        m_events = next;
        endInsertRows();
    }
    m_events = next; // the kept rows' outcomes may have changed
    refreshAll();    // and the ages moved on
}

void ActivityListModel::setTexts(const AppLocalizations& texts) {
    m_texts = &texts;
    refreshAll();
}

void ActivityListModel::refreshAll() {
    if (!m_events.isEmpty())
        emit dataChanged(index(0), index(int(m_events.size() - 1)));
}

int ActivityListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_events.size());
}

QVariant ActivityListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ActivityEvent& event = m_events[index.row()];
    switch (role) {
    case FileNameRole:
        return event.fileName;
    case Qt::AccessibleTextRole:
        if (!m_texts)
            return {};
        return QStringList{_viewFor(event.outcome, *m_texts).title, event.fileName,
                           _relativeTime(event.timestamp, m_now, *m_texts)}
            .join(QStringLiteral(", "));
    default:
        break;
    }
    if (!m_texts)
        return {};
    switch (role) {
    case TitleRole:
        return _viewFor(event.outcome, *m_texts).title;
    case AgeRole:
        return _relativeTime(event.timestamp, m_now, *m_texts);
    case ColorRoleRole:
        return int(_viewFor(event.outcome, *m_texts).color);
    case IconRole:
        return _viewFor(event.outcome, *m_texts).icon;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActivityListModel::roleNames() const {
    return {{TitleRole, "title"},
            {FileNameRole, "fileName"},
            {AgeRole, "age"},
            {ColorRoleRole, "colorRole"},
            {IconRole, "icon"}};
}

} // namespace kn
