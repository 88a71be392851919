/*
 * Keeps one conversation's record as a JSON object, with its message rows lifted out into
 * m_messages. The other parts are read from and written to m_stored directly, while message edits
 * touch only m_messages and set m_messagesChanged. From then on the "messages" value inside
 * m_stored is out of date, and toJson() replaces it in the copy it returns. cut() and the joined()
 * functions are a second way in for long texts: cut() splits the text, its pieces are parsed
 * separately, and joined() builds the document from the results.
 */
#include "history_document.h"

#include <QJsonArray>

#include <cstring>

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
    for (const Row& row : Row(m_stored).rows(messagesKey))
        m_messages.insertOrAssign(row.id(), row);
}

QJsonObject HistoryDocument::toJson() const {
    // Without a message change the stored list goes back untouched, even where it repeats an id
    // that m_messages has collapsed to one row.
    if (!m_messagesChanged)
        return m_stored;
    QJsonObject document = m_stored;
    QJsonArray rows;
    m_messages.forEach([&rows](qint64, const Row& row) { rows.append(row.value()); });
    document.insert(messagesKey, rows);
    return document;
}

QList<Row> HistoryDocument::members() const {
    return Row(m_stored).rows(membersKey);
}

void HistoryDocument::setMembers(const QList<Row>& members) {
    // Read before the new rows go in, because the keys are gathered from the stored object, which
    // still holds the old member rows.
    RememberedSenderKeys remembered = rememberedKeys();
    remembered.remember(members);
    m_stored.insert(RememberedSenderKeys::documentKey(), remembered.toJson());
    m_stored.insert(membersKey, objects(members));
}

RememberedSenderKeys HistoryDocument::rememberedKeys() const {
    return RememberedSenderKeys::ofDocument(m_stored);
}

QList<Row> HistoryDocument::messages() const {
    return m_messages.list();
}

std::optional<Row> HistoryDocument::message(qint64 id) const {
    if (const Row* found = m_messages.find(id))
        return *found;
    return std::nullopt;
}

std::optional<qint64> HistoryDocument::oldestMessageId() const {
    return m_messages.firstId();
}

std::optional<qint64> HistoryDocument::newestMessageId() const {
    return m_messages.lastId();
}

// Notes for each touched id whether it was stored before the merge and whether it is at the end,
// and sorts the ids by that. An id 5 that is both in `rows` and in `deleted` is reported as
// removed if it was stored before, and not at all if it was new.
MessageChanges HistoryDocument::merge(const QList<Row>& rows, const QList<qint64>& deleted) {
    struct Change {
        bool wasStored = false;
        bool isStored = false;
    };
    // An ordered map, which gives both result lists their ascending order.
    std::map<qint64, Change> changed;
    const auto touch = [&](qint64 id) -> Change& {
        // Only the first touch of an id records wasStored, so touch() has to run before m_messages
        // is edited for that id.
        const auto [entry, added] = changed.try_emplace(id);
        if (added)
            entry->second.wasStored = m_messages.contains(id);
        return entry->second;
    };
    for (const Row& row : rows) {
        touch(row.id()).isStored = true;
        m_messages.insertOrAssign(row.id(), row);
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
    // Deleting ids that were not stored leaves the flag as it was, so an otherwise unchanged
    // document is still written back as read.
    if (!changes.isEmpty())
        m_messagesChanged = true;
    return changes;
}

void HistoryDocument::putMessage(const Row& row) {
    m_messages.insertOrAssign(row.id(), row);
    m_messagesChanged = true;
}

bool HistoryDocument::removeMessage(qint64 id) {
    if (!m_messages.erase(id))
        return false;
    m_messagesChanged = true;
    return true;
}

qint64 HistoryDocument::deletionCursor() const {
    return Row(m_stored).integer(deletionCursorKey);
}

void HistoryDocument::raiseDeletionCursor(qint64 cursor) {
    // A missing cursor reads as 0, so raising it to a negative value stores 0.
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

// Walks the text once, following just strings, bracket depth and commas, and notes where the
// "messages" list opens, closes and separates its elements. It does not validate the JSON: getting
// pieces back does not mean that each of them parses.
std::optional<HistoryDocument::Pieces> HistoryDocument::cut(QByteArrayView json, qsizetype count) {
    // Deeper than the JSON reader goes: left to it.
    constexpr int deepest = 512;
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    qsizetype at = 0;
    while (at < json.size() && isSpace(json[at]))
        ++at;
    if (at == json.size() || json[at] != '{')
        return std::nullopt;

    int depth = 0;
    bool inString = false;
    bool keyNext = false;      // at depth 1, the next string is a key
    qsizetype keyStart = -1;   // in a key at depth 1
    bool messagesNext = false; // the key just read is "messages"; its value comes next
    qsizetype open = -1;       // the "messages" list's brackets
    qsizetype close = -1;
    bool inMessages = false;
    QList<qsizetype> commas; // between the list's elements
    const char* const text = json.data();
    // Gives json.size() when the character does not occur, so the smaller of two results is still
    // the right place to go on from.
    const auto next = [&](char c, qsizetype from) {
        const void* found = std::memchr(text + from, c, size_t(json.size() - from));
        return found ? static_cast<const char*>(found) - text : json.size();
    };
    qsizetype escape = -1; // the next backslash at or after `at`; they are rare
    for (; at < json.size(); ++at) {
        if (inString) {
            // Straight to the next quote or backslash: most of the text is inside strings.
            if (escape < at)
                escape = next('\\', at);
            at = std::min(next('"', at), escape);
            // The text ended inside a string; inString stays set, and the check after the loop
            // refuses the text.
            if (at == json.size())
                break;
        }
        const char c = text[at];
        if (inString) {
            if (c == '\\') {
                if (keyStart >= 0)
                    return std::nullopt;
                ++at;
            } else if (c == '"') {
                inString = false;
                if (keyStart >= 0) {
                    messagesNext = json.sliced(keyStart, at - keyStart) == "messages";
                    keyStart = -1;
                }
            }
            continue;
        }
        // Colons are passed over like white space, so messagesNext is still set when the first
        // character of the value arrives.
        if (isSpace(c) || c == ':')
            continue;
        if (depth == 1 && messagesNext) {
            // The value of "messages": only a list is cut.
            if (c != '[' || open >= 0)
                return std::nullopt;
            open = at;
            inMessages = true;
            messagesNext = false;
        }
        switch (c) {
        case '"':
            inString = true;
            if (depth == 1 && keyNext) {
                keyStart = at + 1;
                keyNext = false;
            }
            break;
        case '{':
        case '[':
            if (++depth > deepest)
                return std::nullopt;
            keyNext = depth == 1;
            break;
        case '}':
        case ']':
            // Depth 2 is directly inside the list. Brackets that close an element are met at depth
            // 3 or more and do not end it.
            if (depth == 2 && inMessages) {
                close = at;
                inMessages = false;
            }
            if (--depth == 0) {
                // Only white space may follow the object.
                for (++at; at < json.size(); ++at) {
                    if (!isSpace(json[at]))
                        return std::nullopt;
                }
            }
            break;
        case ',':
            if (depth == 1)
                keyNext = true;
            else if (depth == 2 && inMessages)
                commas.append(at);
            break;
        default:
            break;
        }
    }
    // Also refuses an object without a "messages" key, for which `open` was never set.
    if (depth != 0 || inString || open < 0 || close < 0)
        return std::nullopt;

    Pieces pieces;
    // Both parts keep their bracket, so the list stays in its place as an empty one.
    pieces.rest = json.first(open + 1).toByteArray() + json.sliced(close).toByteArray();
    const QByteArrayView list = json.sliced(open + 1, close - open - 1);
    if (list.trimmed().isEmpty())
        return pieces;
    // With a count of 2, the list {"id":1},{"id":2} has 17 characters and `length` is 8; the comma
    // at offset 8 ends the first run, and the second runs to the bracket. Rounding down keeps the
    // limit: a run with its comma takes at least length + 1 characters, more than a `count`-th of
    // the list.
    const qsizetype length = std::max<qsizetype>(1, list.size() / std::max<qsizetype>(1, count));
    qsizetype start = open + 1;
    // Wraps the elements from `start` up to `end` in brackets, the 2 extra bytes reserved, and
    // goes on one past `end` so that the comma belongs to neither run.
    const auto cutAt = [&](qsizetype end) {
        QByteArray piece;
        piece.reserve(end - start + 2);
        piece.append('[').append(json.sliced(start, end - start)).append(']');
        pieces.messages.append(std::move(piece));
        start = end + 1;
    };
    for (const qsizetype comma : std::as_const(commas)) {
        if (comma - start >= length)
            cutAt(comma);
    }
    cutAt(close);
    return pieces;
}

// The flag has to be set here: `rest` as cut() makes it holds an empty list, and toJson() would
// otherwise return that and lose the rows.
HistoryDocument HistoryDocument::joined(QJsonObject rest, std::map<qint64, Row> rows) {
    HistoryDocument document;
    document.m_stored = std::move(rest);
    for (const auto& [id, row] : rows)
        document.m_messages.insertOrAssign(id, row);
    // Written back from the rows, which give the same list.
    document.m_messagesChanged = true;
    return document;
}

// Puts the elements back into `rest` and goes through the constructor, so repeated ids collapse as
// they do for a text parsed whole, and toJson() returns the reassembled list until a message
// changes.
HistoryDocument HistoryDocument::joined(QJsonObject rest, const QList<QJsonArray>& messages) {
    QJsonArray rows;
    for (const QJsonArray& run : messages) {
        for (const QJsonValue& row : run)
            rows.append(row);
    }
    rest.insert(messagesKey, rows);
    return HistoryDocument(std::move(rest));
}

} // namespace nerio
