#include "conversation_list_model.h"

#include "services/visible_text.h"

#include <QSet>

#include <utility>

namespace nerio {

namespace {

// The store hands over the rows that stayed the same as the objects the model already holds,
// and QJsonObject compares copies of one object by their shared data before any field: an
// unchanged row costs a pointer comparison. Rows from elsewhere are compared field by field.
bool sameRow(const Row& a, const Row& b) {
    return a.value() == b.value();
}

} // namespace

ConversationListModel::ConversationListModel(QObject* parent)
    : QAbstractListModel(parent) {
}

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return distinguishedName(row, m_sharedNames);
    case IdRole:
        return m_ids.at(index.row());
    case AvatarPathRole:
        return row.string(u"avatar_url");
    case GroupRole:
        return row.string(u"type") == u"group";
    case UnreadRole:
        return row.integer(u"unread_count");
    case SelectedRole:
        return m_selected == row.id();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "conversationId");
    names.insert(AvatarPathRole, "avatarPath");
    names.insert(GroupRole, "group");
    names.insert(UnreadRole, "unread");
    names.insert(SelectedRole, "selected");
    return names;
}

int ConversationListModel::rowOf(qint64 conversation) const {
    return int(m_ids.indexOf(conversation));
}

void ConversationListModel::setRows(const QList<Row>& rows) {
    if (!mergeRows(rows))
        return;
    // Conversations whose names read alike also show their usernames.
    const LookAlikeNames before = std::exchange(m_sharedNames, sharedNames(m_rows));
    if (before == m_sharedNames)
        return;
    for (int row = 0; row < m_rows.size(); ++row) {
        const Row& value = m_rows.at(row);
        if (distinguishedName(value, before) != distinguishedName(value, m_sharedNames))
            emit dataChanged(index(row), index(row), {Qt::DisplayRole, Qt::AccessibleTextRole});
    }
}

bool ConversationListModel::mergeRows(const QList<Row>& rows) {
    // The usual refresh: the same conversations in the same order, a few of them changed.
    // Equal rows are skipped without reading their ids.
    if (rows.size() == m_rows.size()) {
        QList<int> changed;
        bool sameOrder = true;
        for (int i = 0; i < rows.size() && sameOrder; ++i) {
            if (sameRow(m_rows.at(i), rows.at(i)))
                continue;
            sameOrder = rows.at(i).id() == m_ids.at(i);
            changed.append(i);
        }
        if (sameOrder) {
            bool renamed = false;
            for (const int row : std::as_const(changed))
                renamed = updateRow(row, rows.at(row)) || renamed;
            return renamed;
        }
    }

    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const Row& row : rows)
        ids.append(row.id());
    removeMissing(ids);
    QSet<qint64> listed(m_ids.begin(), m_ids.end());

    // Walks the new order: row `i` is either in place already, further down (moved up), or
    // new (inserted, together with the new rows right after it).
    for (int i = 0; i < rows.size(); ++i) {
        const qint64 id = ids.at(i);
        if (i < m_ids.size() && m_ids.at(i) == id) {
            updateRow(i, rows.at(i));
            continue;
        }
        const int from = listed.contains(id) ? int(m_ids.indexOf(id, i + 1)) : -1;
        if (from > 0) {
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            m_ids.move(from, i);
            endMoveRows();
            updateRow(i, rows.at(i));
            continue;
        }
        int end = i + 1;
        while (end < rows.size() && !listed.contains(ids.at(end)))
            ++end;
        beginInsertRows({}, i, end - 1);
        m_rows.insert(i, end - i, Row());
        std::copy(rows.begin() + i, rows.begin() + end, m_rows.begin() + i);
        m_ids.insert(i, end - i, 0);
        std::copy(ids.begin() + i, ids.begin() + end, m_ids.begin() + i);
        endInsertRows();
        for (int k = i; k < end; ++k)
            listed.insert(ids.at(k));
        i = end - 1;
    }

    // What is left below the new list (repeated ids of the old one) goes.
    if (m_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size()) - 1);
        m_rows.resize(rows.size());
        m_ids.resize(rows.size());
        endRemoveRows();
    }
    return true;
}

bool ConversationListModel::updateRow(int row, const Row& value) {
    if (sameRow(m_rows.at(row), value))
        return false;
    const bool renamed = m_rows.at(row).name() != value.name();
    m_rows[row] = value;
    announceRow(row);
    return renamed;
}

void ConversationListModel::removeMissing(const QList<qint64>& ids) {
    const QSet<qint64> kept(ids.begin(), ids.end());
    // From the bottom up, one removal per run of neighbouring rows.
    int row = int(m_ids.size()) - 1;
    while (row >= 0) {
        if (kept.contains(m_ids.at(row))) {
            --row;
            continue;
        }
        const int last = row;
        while (row > 0 && !kept.contains(m_ids.at(row - 1)))
            --row;
        beginRemoveRows({}, row, last);
        m_rows.remove(row, last - row + 1);
        m_ids.remove(row, last - row + 1);
        endRemoveRows();
        --row;
    }
}

void ConversationListModel::setSelected(std::optional<qint64> conversation) {
    if (conversation == m_selected)
        return;
    const std::optional<qint64> before = std::exchange(m_selected, conversation);
    for (const std::optional<qint64>& id : {before, m_selected}) {
        if (!id)
            continue;
        const int row = rowOf(*id);
        if (row >= 0)
            announceRow(row);
    }
}

void ConversationListModel::announceRow(int row) {
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

} // namespace nerio
