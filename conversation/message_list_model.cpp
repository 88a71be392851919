#include "message_list_model.h"

#include <algorithm>

namespace nerio {

namespace {

// Equal texts; the store's publications mostly share them, which settles it at once.
bool sameText(const QString& a, const QString& b) {
    return a.isSharedWith(b) || a == b;
}

} // namespace

bool sameContent(const ChatMessage& a, const ChatMessage& b) {
    if (a.id != b.id || a.sender != b.sender || a.locked != b.locked || !sameText(a.text, b.text) ||
        !sameText(a.date, b.date) || a.attachments.size() != b.attachments.size())
        return false;
    if (a.attachments.isSharedWith(b.attachments))
        return true;
    for (qsizetype i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].value() != b.attachments[i].value())
            return false;
    }
    return true;
}

MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void MessageListModel::setMessages(const QList<ChatMessage>& incoming) {
    if (incoming.isSharedWith(m_messages))
        return;
    const int offset = leadingRows();
    // One walk over both lists, both ascending by id: equal ids are the same message (updated
    // in place when its content changed), a smaller id on one side is a row that only that
    // side has. Each step removes, inserts or keeps at least one row, so the walk ends with
    // exactly the incoming list even if it were out of order.
    // Reads go through `shown` so that they never detach the rows from the store's list.
    const QList<ChatMessage>& shown = m_messages;
    qsizetype at = 0;
    qsizetype next = 0;
    while (at < m_messages.size() || next < incoming.size()) {
        if (next == incoming.size()) {
            removeMessages(at, m_messages.size() - at);
            break;
        }
        if (at == m_messages.size()) {
            insertMessages(at, incoming, next, incoming.size() - next);
            break;
        }
        const qint64 shownId = shown[at].id;
        const qint64 wanted = incoming[next].id;
        if (shownId == wanted) {
            qsizetype end = at;
            while (end < shown.size() && next + (end - at) < incoming.size() &&
                   shown[end].id == incoming[next + (end - at)].id &&
                   !sameContent(shown[end], incoming[next + (end - at)])) {
                m_messages[end] = incoming[next + (end - at)];
                ++end;
            }
            if (end > at) {
                emit dataChanged(index(int(at) + offset), index(int(end - 1) + offset));
                next += end - at;
                at = end;
            } else {
                ++at;
                ++next;
            }
        } else if (shownId < wanted) {
            qsizetype end = at + 1;
            while (end < shown.size() && shown[end].id < wanted)
                ++end;
            removeMessages(at, end - at);
        } else {
            qsizetype end = next + 1;
            while (end < incoming.size() && incoming[end].id < shownId)
                ++end;
            insertMessages(at, incoming, next, end - next);
            at += end - next;
            next = end;
        }
    }
    // The rows now equal the incoming list: share its data, so that the same list published
    // again costs nothing.
    m_messages = incoming;
}

void MessageListModel::insertMessages(qsizetype at, const QList<ChatMessage>& incoming,
                                      qsizetype from, qsizetype count) {
    const int first = int(at) + leadingRows();
    beginInsertRows({}, first, first + int(count) - 1);
    if (at == m_messages.size() && from == at && from + count == incoming.size()) {
        // The rows before match the incoming ones before, so the rows become the incoming
        // list: share it rather than copy the whole history to append a few.
        m_messages = incoming;
    } else if (at == m_messages.size()) {
        m_messages.append(incoming.sliced(from, count));
    } else {
        QList<ChatMessage> merged;
        merged.reserve(m_messages.size() + count);
        merged.append(m_messages.first(at));
        merged.append(incoming.sliced(from, count));
        merged.append(m_messages.sliced(at));
        m_messages = std::move(merged);
    }
    endInsertRows();
}

void MessageListModel::removeMessages(qsizetype at, qsizetype count) {
    if (count <= 0)
        return;
    const int first = int(at) + leadingRows();
    beginRemoveRows({}, first, first + int(count) - 1);
    m_messages.remove(at, count);
    endRemoveRows();
}

void MessageListModel::setLoadEarlierShown(bool shown) {
    if (shown == m_loadEarlier)
        return;
    if (shown) {
        beginInsertRows({}, 0, 0);
        m_loadEarlier = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, 0, 0);
        m_loadEarlier = false;
        endRemoveRows();
    }
}

MessageListModel::RowKind MessageListModel::kindAt(int row) const {
    return m_loadEarlier && row == 0 ? RowKind::LoadEarlier : RowKind::Message;
}

const ChatMessage* MessageListModel::messageAt(int row) const {
    const qsizetype at = row - leadingRows();
    if (at < 0 || at >= m_messages.size())
        return nullptr;
    return &m_messages[at];
}

qint64 MessageListModel::idAt(int row) const {
    const ChatMessage* message = messageAt(row);
    return message ? message->id : 0;
}

int MessageListModel::rowOf(qint64 id) const {
    const auto found = std::lower_bound(
        m_messages.cbegin(), m_messages.cend(), id,
        [](const ChatMessage& message, qint64 wanted) { return message.id < wanted; });
    if (found != m_messages.cend() && found->id == id)
        return int(found - m_messages.cbegin()) + leadingRows();
    // Out of order after all: look at every row.
    for (qsizetype at = 0; at < m_messages.size(); ++at) {
        if (m_messages[at].id == id)
            return int(at) + leadingRows();
    }
    return -1;
}

QModelIndex MessageListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= int(m_messages.size()) + leadingRows() || column != 0 ||
        parent.isValid())
        return {};
    return createIndex(row, column);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_messages.size()) + leadingRows();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    if (const ChatMessage* message = messageAt(index.row()))
        return message->text;
    return {};
}

} // namespace nerio
