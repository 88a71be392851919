#include "message_list_model.h"

namespace nerio {

namespace {

// Equal texts; the store's publications mostly share them, which settles it at once.
bool sameText(const QString& a, const QString& b) {
    return a.isSharedWith(b) || a == b;
}

} // namespace

bool sameShownContent(const ChatMessage& a, const ChatMessage& b) {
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
    : QAbstractListModel(parent) {
}

void MessageListModel::setMessages(const ChatMessageList& incoming) {
    // One walk over the rows as they were and the incoming ones, both ascending by id: a run
    // both hold is passed over whole; otherwise equal ids are the same message (updated in
    // place when its content changed), and a smaller id on one side is a row that only that
    // side has. The rows before `at` are the incoming ones so far, so `at` is also where the
    // rows shown change.
    const ChatMessageList before = m_messages;
    auto was = before.begin();
    qsizetype wasAt = 0;
    auto now = incoming.begin();
    qsizetype at = 0;
    while (wasAt < before.size() || at < incoming.size()) {
        if (wasAt == before.size()) {
            insertMessages(at, incoming, at, incoming.size() - at);
            break;
        }
        if (at == incoming.size()) {
            removeMessages(at, before.size() - wasAt);
            break;
        }
        if (was.startsRun() && now.startsRun() && &was.run() == &now.run()) {
            const auto length = qsizetype(was.run().size());
            was.skipRun();
            now.skipRun();
            wasAt += length;
            at += length;
            continue;
        }
        const qint64 shownId = was->id;
        const qint64 wanted = now->id;
        if (shownId == wanted) {
            qsizetype changed = 0;
            while (wasAt + changed < before.size() && at + changed < incoming.size() &&
                   was->id == now->id && !sameShownContent(*was, *now)) {
                ++was;
                ++now;
                ++changed;
            }
            if (changed == 0) {
                ++was;
                ++now;
                changed = 1;
            } else {
                updateMessages(at, incoming, at, changed);
            }
            wasAt += changed;
            at += changed;
        } else if (shownId < wanted) {
            qsizetype gone = 0;
            for (; wasAt < before.size() && was->id < wanted; ++was, ++wasAt)
                ++gone;
            removeMessages(at, gone);
        } else {
            const qsizetype from = at;
            for (; at < incoming.size() && now->id < shownId; ++now)
                ++at;
            insertMessages(from, incoming, from, at - from);
        }
    }
    // The rows now equal the incoming ones: share them, so that the next publication is
    // compared by identity.
    m_messages = incoming;
}

void MessageListModel::insertMessages(qsizetype at, const ChatMessageList& incoming, qsizetype from,
                                      qsizetype count) {
    const int first = int(at) + leadingRows();
    beginInsertRows({}, first, first + int(count) - 1);
    if (at == m_messages.size() && from == at && from + count == incoming.size()) {
        // The rows before match the incoming ones before, so the rows become the incoming
        // ones: share them rather than copy.
        m_messages = incoming;
    } else {
        for (qsizetype index = from; index < from + count; ++index)
            m_messages.insertOrAssign(incoming[index]);
    }
    endInsertRows();
}

void MessageListModel::removeMessages(qsizetype at, qsizetype count) {
    if (count <= 0)
        return;
    const int first = int(at) + leadingRows();
    beginRemoveRows({}, first, first + int(count) - 1);
    if (count == m_messages.size()) {
        m_messages = {};
    } else {
        for (qsizetype gone = 0; gone < count; ++gone)
            m_messages.erase(m_messages[at].id);
    }
    endRemoveRows();
}

void MessageListModel::updateMessages(qsizetype at, const ChatMessageList& incoming, qsizetype from,
                                      qsizetype count) {
    for (qsizetype index = from; index < from + count; ++index)
        m_messages.insertOrAssign(incoming[index]);
    const int first = int(at) + leadingRows();
    emit dataChanged(index(first), index(first + int(count) - 1));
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
    const qsizetype at = m_messages.indexOf(id);
    return at < 0 ? -1 : int(at) + leadingRows();
}

QModelIndex MessageListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= int(m_messages.size()) + leadingRows() || column != 0 || parent.isValid())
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
