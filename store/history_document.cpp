#include "history_document.h"

#include <QJsonArray>

namespace nerio {

namespace {

const QString membersKey = QStringLiteral("members");
const QString messagesKey = QStringLiteral("messages");
const QString deletionCursorKey = QStringLiteral("deletion_cursor");
const QString serverCursorKey = QStringLiteral("server_cursor");
const QString outboxMember = QStringLiteral("outbox");

QJsonArray objects(const QList<Row>& rows) {
    QJsonArray array;
    for (const Row& row : rows)
        array.append(row.value());
    return array;
}

} // namespace

HistoryDocument::HistoryDocument(QJsonObject stored)
    : m_stored(std::move(stored)) {
    // Rows are stored in ascending id order, so each one normally goes at the end.
    for (const Row& row : Row(m_stored).rows(messagesKey)) {
        const qint64 id = row.id();
        if (m_messages.empty() || m_messages.rbegin()->first < id)
            m_messages.emplace_hint(m_messages.end(), id, row);
        else
            m_messages.insert_or_assign(id, row);
    }
}

QJsonObject HistoryDocument::toJson() const {
    if (!m_messagesChanged)
        return m_stored;
    QJsonObject document = m_stored;
    QJsonArray rows;
    for (const auto& [id, row] : m_messages)
        rows.append(row.value());
    document.insert(messagesKey, rows);
    return document;
}

QList<Row> HistoryDocument::members() const {
    return Row(m_stored).rows(membersKey);
}

void HistoryDocument::setMembers(const QList<Row>& members) {
    m_stored.insert(membersKey, objects(members));
}

QList<Row> HistoryDocument::messages() const {
    QList<Row> rows;
    rows.reserve(messageCount());
    for (const auto& [id, row] : m_messages)
        rows.append(row);
    return rows;
}

std::optional<Row> HistoryDocument::message(qint64 id) const {
    const auto found = m_messages.find(id);
    if (found == m_messages.end())
        return std::nullopt;
    return found->second;
}

std::optional<qint64> HistoryDocument::oldestMessageId() const {
    if (m_messages.empty())
        return std::nullopt;
    return m_messages.begin()->first;
}

std::optional<qint64> HistoryDocument::newestMessageId() const {
    if (m_messages.empty())
        return std::nullopt;
    return m_messages.rbegin()->first;
}

MessageChanges HistoryDocument::merge(const QList<Row>& rows, const QList<qint64>& deleted) {
    struct Change {
        bool wasStored = false;
        bool isStored = false;
    };
    std::map<qint64, Change> changed;
    const auto touch = [&](qint64 id) -> Change& {
        const auto [entry, added] = changed.try_emplace(id);
        if (added)
            entry->second.wasStored = m_messages.contains(id);
        return entry->second;
    };
    for (const Row& row : rows) {
        touch(row.id()).isStored = true;
        m_messages.insert_or_assign(row.id(), row);
    }
    for (const qint64 id : deleted) {
        Change& change = touch(id);
        m_messages.erase(id);
        change.isStored = false;
    }
    MessageChanges changes;
    for (const auto& [id, change] : changed) {
        if (change.isStored)
            changes.updated.append(id);
        else if (change.wasStored)
            changes.removed.append(id);
    }
    if (!changes.isEmpty())
        m_messagesChanged = true;
    return changes;
}

void HistoryDocument::putMessage(const Row& row) {
    m_messages.insert_or_assign(row.id(), row);
    m_messagesChanged = true;
}

bool HistoryDocument::removeMessage(qint64 id) {
    if (m_messages.erase(id) == 0)
        return false;
    m_messagesChanged = true;
    return true;
}

qint64 HistoryDocument::deletionCursor() const {
    return Row(m_stored).integer(deletionCursorKey);
}

void HistoryDocument::raiseDeletionCursor(qint64 cursor) {
    m_stored.insert(deletionCursorKey, std::max(deletionCursor(), cursor));
}

qint64 HistoryDocument::serverCursor() const {
    return Row(m_stored).integer(serverCursorKey);
}

void HistoryDocument::raiseServerCursor(qint64 cursor) {
    m_stored.insert(serverCursorKey, std::max(serverCursor(), cursor));
}

Outbox HistoryDocument::outbox() const {
    return Outbox(m_stored.value(outboxMember));
}

void HistoryDocument::setOutbox(const Outbox& outbox) {
    m_stored.insert(outboxMember, outbox.toJson());
}

} // namespace nerio
