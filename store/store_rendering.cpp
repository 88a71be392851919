/*
 * Turns stored rows into rendered messages while decrypting as few of them as it can.
 * RenderedMessages::render tries the cheapest route first: the last list as it is, then a patch of
 * the ids named as changed, then a walk over the rows that reuses entries whose row and sender key
 * are equal. openHistory renders a whole stored conversation on a thread pool, in pieces where the
 * text can be cut and in one sequential read otherwise. Entries rendered that way can be handed to
 * adopt, after which render treats them as its own last result. The entries, source, members and
 * remembered keys must describe the same render, or a shortcut would return messages that do not
 * belong to the rows.
 */
#include "store_rendering.h"

#include "message_rendering.h"

#include "services/errors.h"
#include "services/history_store.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QThreadPool>

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace nerio {

ChatMessageList RenderedMessages::render(qint64 conversation, const MessageRows& rows,
                                         const QList<Row>& members, MessageRenderer& renderer,
                                         std::optional<quint64> source,
                                         const std::optional<Since>& since,
                                         const RememberedSenderKeys& remembered) {
    // Entries are found by row id alone, so those of another conversation are dropped before the
    // first lookup.
    if (!holds(conversation)) {
        clear();
        m_conversation = conversation;
    }
    // Compares whole rows in order. The same members in a different order count as changed, which
    // costs a longer walk but reuses nothing wrongly.
    const auto sameMembers = [&] {
        return std::equal(members.begin(), members.end(), m_members.begin(), m_members.end(),
                          [](const Row& a, const Row& b) { return a.value() == b.value(); });
    };
    // Neither shortcut applies without a source or a since, so the member comparison is skipped
    // then.
    const bool membersKept = (source || since) && sameMembers() && remembered == m_remembered;
    // The first test matters: two empty optionals compare equal, yet two absent sources say
    // nothing about whether the rows are the same.
    if (source && source == m_source && membersKept)
        return m_messages;
    // Rows outside `since`'s changes are the ones last rendered: no need to compare them.
    const bool knownBase = since && m_source == since->base && membersKept;
    const SenderKeys keys = renderer.senderKeys(members, remembered);
    // For example, with m_source 7, a since of base 7 and changed id 42, and source 8, a
    // successful patch looks up row 42 alone and m_source becomes 8. Members and remembered keys
    // need no update, as knownBase has found them equal.
    if (knownBase && patch(rows, since->changed, keys, renderer)) {
        m_source = source;
        return m_messages;
    }
    QSet<qint64> changed;
    if (knownBase)
        changed = QSet<qint64>(since->changed.begin(), since->changed.end());
    Entries entries;
    ChatMessageList messages;
    rows.forEach([&](qint64 id, const Row& row) {
        const auto last = m_entries.find(id);
        if (knownBase && last != m_entries.end() && !changed.contains(id)) {
            // The message is put in the list before its entry is moved away. Entries still in
            // m_entries after the walk belong to rows that are gone, and are dropped when the map
            // is replaced.
            messages.insertOrAssign(last->second.message);
            entries.insert_or_assign(id, std::move(last->second));
            m_entries.erase(last);
            return;
        }
        std::optional<QString> senderKey = keys.senderKey(row);
        if (last != m_entries.end() && last->second.senderKey == senderKey &&
            last->second.row.value() == row.value()) {
            messages.insertOrAssign(last->second.message);
            entries.insert_or_assign(id, std::move(last->second));
            m_entries.erase(last);
            return;
        }
        ChatMessage message = renderer.render(row, senderKey);
        messages.insertOrAssign(message);
        entries.insert_or_assign(id, Entry{row, std::move(senderKey), std::move(message)});
    });
    m_entries = std::move(entries);
    m_source = source;
    m_members = members;
    m_remembered = remembered;
    m_messages = messages;
    return messages;
}

bool RenderedMessages::patch(const MessageRows& rows, const QList<qint64>& changed,
                             const SenderKeys& keys, MessageRenderer& renderer) {
    // The last messages with the changed ones put in, taken out or replaced where their ids
    // go: the others are not looked at, and stay shared with the last messages.
    ChatMessageList messages = m_messages;
    for (const qint64 id : changed) {
        const Row* const row = rows.find(id);
        if (!row) {
            // An id that was added and removed between two renders has no entry and was not in the
            // messages, so there is nothing to take out.
            if (m_entries.erase(id) == 1)
                messages.erase(id);
            continue;
        }
        std::optional<QString> senderKey = keys.senderKey(*row);
        const auto last = m_entries.find(id);
        // A row named as changed may turn out equal, for instance when it was saved again with the
        // same contents. Skipping it saves a decryption and leaves its run of messages shared.
        if (last != m_entries.end() && last->second.senderKey == senderKey &&
            last->second.row.value() == row->value())
            continue;
        ChatMessage message = renderer.render(*row, senderKey);
        messages.insertOrAssign(message);
        m_entries.insert_or_assign(id, Entry{*row, std::move(senderKey), std::move(message)});
    }
    // Counts reveal rows that `changed` did not name: 10 entries and one added id give 11, so 12
    // given rows mean that another one came in unannounced.
    if (qsizetype(m_entries.size()) != rows.size() || messages.size() != rows.size()) {
        // Not the rows the last render had, changed at those ids: render them all again.
        m_source.reset();
        return false;
    }
    m_messages = std::move(messages);
    return true;
}

RenderedMessages::Entries RenderedMessages::renderAll(const QList<Row>& rows,
                                                      const QList<Row>& members,
                                                      MessageRenderer& renderer,
                                                      const RememberedSenderKeys& remembered) {
    const SenderKeys keys = renderer.senderKeys(members, remembered);
    Entries entries;
    for (const Row& row : rows) {
        std::optional<QString> senderKey = keys.senderKey(row);
        ChatMessage message = renderer.render(row, senderKey);
        // A later row with the same id replaces the earlier one, the same rule openInPieces
        // follows when it joins its runs.
        entries.insert_or_assign(row.id(), Entry{row, std::move(senderKey), std::move(message)});
    }
    return entries;
}

void RenderedMessages::adopt(qint64 conversation, Entries entries, std::optional<quint64> source,
                             QList<Row> members, RememberedSenderKeys remembered) {
    clear();
    m_conversation = conversation;
    m_entries = std::move(entries);
    // Without a source m_source stays empty, so the next render walks the rows and compares them
    // with these entries. The message list serves just the shortcuts and is not built here.
    if (!source)
        return;
    m_source = source;
    m_members = std::move(members);
    m_remembered = std::move(remembered);
    for (const auto& [id, entry] : m_entries)
        m_messages.insertOrAssign(entry.message);
}

namespace {

// A run of the stored rows, parsed and rendered on one thread.
struct RenderedRun {
    bool read = false;     // false: the run is no list of objects
    bool ascending = true; // its ids rise strictly
    QJsonArray list;       // as parsed
    std::map<qint64, Row> rows;
    RenderedMessages::Entries entries;
};

// The renderer is taken by value, so that runs on different threads render with their own copies
// and share nothing but the constant keys. An early return leaves `read` false, which makes
// openInPieces give up the whole parallel reading.
RenderedRun renderRun(const QByteArray& text, const SenderKeys& keys, MessageRenderer renderer) {
    RenderedRun run;
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isArray())
        return run;
    run.list = parsed.array();
    for (const QJsonValue& value : std::as_const(run.list)) {
        if (!value.isObject())
            return run;
        const Row row(value.toObject());
        const qint64 id = row.id();
        // Compared with the highest id so far, so both 5, 9, 9 and 5, 9, 7 clear the flag.
        // Rendering goes on, since such a run is still usable, just not by plain splicing.
        if (!run.rows.empty() && run.rows.rbegin()->first >= id)
            run.ascending = false;
        run.rows.insert_or_assign(id, row);
        std::optional<QString> senderKey = keys.senderKey(row);
        ChatMessage message = renderer.render(row, senderKey);
        run.entries.insert_or_assign(
            id, RenderedMessages::Entry{row, std::move(senderKey), std::move(message)});
    }
    run.read = true;
    return run;
}

// `renderer` with the wrapping keys of `keys` derived, several at once.
MessageRenderer prepared(const MessageRenderer& renderer, const QStringList& keys,
                         QThreadPool& pool) {
    // Keys are dealt out in turn: five keys on two threads give the shares 0, 2, 4 and 1, 3. With
    // no keys there are no shares, and the loop with its modulo is not entered.
    QList<QStringList> shares(std::min<qsizetype>(keys.size(), pool.maxThreadCount()));
    for (qsizetype index = 0; index < keys.size(); ++index)
        shares[index % shares.size()].append(keys[index]);
    const QList<MessageRenderer> derived = QtConcurrent::blockingMapped<QList<MessageRenderer>>(
        &pool, shares, [&renderer](const QStringList& share) {
            MessageRenderer copy = renderer;
            copy.prepare(share);
            return copy;
        });
    // A copy has derived its own share and no more; taking over the keys of every copy gives one
    // renderer that holds them all.
    MessageRenderer result = renderer;
    for (const MessageRenderer& copy : derived)
        result.adoptKeys(copy);
    return result;
}

// The parallel reading, or nothing where it does not apply.
std::optional<OpenedHistory> openInPieces(const HistoryStore& history, qint64 conversation,
                                          const MessageRenderer& renderer, QThreadPool& pool) {
    QByteArray json;
    try {
        json = history.loadText(conversation);
    } catch (const Error&) {
        return std::nullopt; // the whole read meets it again and tells
    }
    // Two runs a thread even out their lengths.
    const std::optional<HistoryDocument::Pieces> pieces =
        HistoryDocument::cut(json, 2 * std::max(1, pool.maxThreadCount()));
    json.clear();
    if (!pieces)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument rest = QJsonDocument::fromJson(pieces->rest, &error);
    if (error.error != QJsonParseError::NoError || !rest.isObject())
        return std::nullopt;

    const QList<Row> members = Row(rest.object()).rows(u"members");
    // Done before the runs start, because they copy this renderer: the keys come along with the
    // copy and need not be derived again in run after run.
    const MessageRenderer ready =
        prepared(renderer, MessageRenderer::registeredKeys(members), pool);
    const SenderKeys keys =
        ready.senderKeys(members, RememberedSenderKeys::ofDocument(rest.object()));
    // blockingMapped returns when the last run is done, so the lambda may refer to local
    // variables. Results keep the order of the pieces, which the id check and the joining below
    // rely on.
    QList<RenderedRun> runs = QtConcurrent::blockingMapped<QList<RenderedRun>>(
        &pool, pieces->messages,
        [&keys, &ready](const QByteArray& text) { return renderRun(text, keys, ready); });

    bool ascending = true;
    std::optional<qint64> last;
    for (const RenderedRun& run : std::as_const(runs)) {
        if (!run.read)
            return std::nullopt;
        if (run.rows.empty())
            continue;
        // The ids must also rise from run to run: if one run ends at 40, the next has to start at
        // 41 or higher. An empty run is skipped and leaves `last` as it was.
        ascending = ascending && run.ascending && (!last || *last < run.rows.begin()->first);
        last = run.rows.rbegin()->first;
    }
    OpenedHistory opened;
    if (ascending) {
        // No id twice: the runs' rows and messages only need splicing together.
        std::map<qint64, Row> rows;
        for (RenderedRun& run : runs) {
            rows.merge(run.rows);
            opened.entries.merge(run.entries);
        }
        opened.document = HistoryDocument::joined(rest.object(), std::move(rows));
        opened.renderer = ready;
        return opened;
    }
    // Later rows with an id win, as in the document.
    QList<QJsonArray> lists;
    lists.reserve(runs.size());
    for (RenderedRun& run : runs) {
        lists.append(run.list);
        for (auto& [id, entry] : run.entries)
            opened.entries.insert_or_assign(id, std::move(entry));
    }
    opened.document = HistoryDocument::joined(rest.object(), lists);
    opened.renderer = ready;
    return opened;
}

} // namespace

OpenedHistory openHistory(const HistoryStore& history, qint64 conversation,
                          const MessageRenderer& renderer, QThreadPool& pool) {
    // Taken before reading and compared with a second one afterwards; a stamp taken only after the
    // read could name a newer file than the one that was read.
    const std::optional<HistoryDocumentCache::Stamp> before =
        HistoryDocumentCache::stampOf(history, conversation);
    if (!before)
        return {};
    std::optional<OpenedHistory> opened = openInPieces(history, conversation, renderer, pool);
    if (!opened) {
        try {
            opened.emplace();
            opened->document = HistoryDocument(history.load(conversation));
            // renderAll needs a renderer it can change while the given one is const. The copy is
            // returned with the messages, as the parallel route returns its own.
            MessageRenderer whole = renderer;
            opened->entries =
                RenderedMessages::renderAll(opened->document.messages(), opened->document.members(),
                                            whole, opened->document.rememberedKeys());
            opened->renderer = std::move(whole);
        } catch (...) {
            // The load on the GUI thread meets the same failure and throws it.
            return {};
        }
    }
    // Kept only when the file was not replaced while it was read.
    if (HistoryDocumentCache::stampOf(history, conversation) == before)
        opened->stamp = before;
    return std::move(*opened);
}

// These fields go together: if the source and members stayed while the messages went, the next
// render of that source would return an empty list as current.
void RenderedMessages::clear() {
    m_conversation.reset();
    m_entries.clear();
    m_source.reset();
    m_members.clear();
    m_remembered = {};
    m_messages = {};
}

} // namespace nerio
