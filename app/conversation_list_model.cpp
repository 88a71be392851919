/*
 * Presents conversation rows to Qt views and turns a whole new list into separate remove, move,
 * insert and change notices instead of a model reset. setRows() first drops the rows whose ids are
 * gone, then walks the new order and repairs the held list in place, and last cuts off any
 * surplus. The selection is kept apart from the rows as an optional id, so it survives a new list
 * and may name a conversation that is not listed.
 */
#include "conversation_list_model.h"

#include <QSet>

namespace nerio {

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
        return row.name();
    case IdRole:
        return row.id();
    case AvatarPathRole:
        return row.string(u"avatar_url");
    case GroupRole:
        return row.string(u"type") == u"group";
    case UnreadRole:
        return row.integer(u"unread_count");
    case SelectedRole:
        // An empty m_selected equals no id, so without a selection each row answers false.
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
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id() == conversation)
            return row;
    }
    return -1;
}

void ConversationListModel::setRows(const QList<Row>& rows) {
    // Must come first: afterwards each row still held has an id that the new list contains, so the
    // walk below needs no removals.
    removeMissing(rows);

    QSet<qint64> listed;
    listed.reserve(m_rows.size());
    for (const Row& row : std::as_const(m_rows))
        listed.insert(row.id());

    // Walks the new order: row `i` is either in place already, further down (moved up), or
    // new (inserted, together with the new rows right after it).
    for (int i = 0; i < rows.size(); ++i) {
        const Row& wanted = rows.at(i);
        const qint64 id = wanted.id();
        if (i < m_rows.size() && m_rows.at(i).id() == id) {
            if (m_rows.at(i).value() != wanted.value()) {
                m_rows[i] = wanted;
                announceRow(i);
            }
            continue;
        }
        int from = -1;
        if (listed.contains(id)) {
            for (int j = i + 1; j < m_rows.size(); ++j) {
                if (m_rows.at(j).id() == id) {
                    from = j;
                    break;
                }
            }
        }
        // A found row is at i + 1 or later, so -1 alone fails this test. An id repeated in the new
        // list can be in the set and still not be found below, because its row was already placed;
        // it is then inserted as a further row.
        if (from > 0) {
            // Moving up, Qt's destination row and the final index are both i. With old ids 1, 2, 3
            // and new ids 3, 1, 2 the row goes from 2 to 0, and the other two then match in place.
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
            if (m_rows.at(i).value() != wanted.value()) {
                m_rows[i] = wanted;
                announceRow(i);
            }
            continue;
        }
        // Old ids 1, 4 and new ids 1, 2, 3, 4 give i = 1 and end = 3: rows 1 to 2 are announced as
        // one insertion.
        int end = i + 1;
        while (end < rows.size() && !listed.contains(rows.at(end).id()))
            ++end;
        beginInsertRows({}, i, end - 1);
        m_rows.insert(i, end - i, Row());
        std::copy(rows.begin() + i, rows.begin() + end, m_rows.begin() + i);
        endInsertRows();
        for (int k = i; k < end; ++k)
            listed.insert(rows.at(k).id());
        // The loop's increment then lands on end, the first row not yet placed.
        i = end - 1;
    }

    // What is left below the new list (repeated ids of the old one) goes.
    if (m_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(m_rows.size()) - 1);
        m_rows.resize(rows.size());
        endRemoveRows();
    }
}

void ConversationListModel::removeMissing(const QList<Row>& rows) {
    QSet<qint64> kept;
    kept.reserve(rows.size());
    for (const Row& row : rows)
        kept.insert(row.id());
    // From the bottom up, one removal per run of neighbouring rows.
    int row = int(m_rows.size()) - 1;
    while (row >= 0) {
        if (kept.contains(m_rows.at(row).id())) {
            --row;
            continue;
        }
        // With old ids 1, 2, 3, 4 and only 1 and 4 kept, last is 2 and row falls to 1, so rows 1
        // to 2 go in one removal.
        const int last = row;
        while (row > 0 && !kept.contains(m_rows.at(row - 1).id()))
            --row;
        beginRemoveRows({}, row, last);
        m_rows.remove(row, last - row + 1);
        endRemoveRows();
        --row;
    }
}

void ConversationListModel::setSelected(std::optional<qint64> conversation) {
    if (conversation == m_selected)
        return;
    // The new selection is stored before either row is announced, because a view may read
    // SelectedRole back while it handles dataChanged.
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
