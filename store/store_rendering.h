#pragma once

#include "services/chat_message.h"
#include "services/message_crypto.h"
#include "services/row.h"
#include "store/chat_message_list.h"
#include "store/history_document.h"
#include "store/message_rendering.h"
#include "store/store_history_cache.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

class QThreadPool;

namespace nerio {

class HistoryStore;
class MessageRenderer;
class SenderKeys;

// The open conversation's messages as last rendered, kept by id, so that publishing the
// conversation again decrypts only the rows that are new or changed (or whose sender key
// changed with the member list) instead of the whole stored history.
//
// Holds decrypted texts: one per session, emptied with the session.
class RenderedMessages {
public:
    struct Entry {
        Row row;                          // the stored row it was rendered from
        std::optional<QString> senderKey; // the key the member list picked for it
        ChatMessage message;
    };
    using Entries = std::map<qint64, Entry>;

    // The messages of `rows` (ascending by id) of `conversation` rendered with the key rule of
    // `members` and the keys `remembered` from its earlier member lists, in the order given. Rows
    // equal to the ones last rendered with the same sender key are taken as they are; the rest go
    // through `renderer`. Only the given rows are kept afterwards, and only for `conversation`.
    //
    // With `source` (a number that names the contents of `rows`, such as
    // HistoryDocumentCache::version()), a render of the same source with the same members
    // (and remembered keys) as the last one gives the last messages at once.
    //
    // With `since`, `rows` are the source `since.base` changed only at the ids of
    // `since.changed` (added, replaced or removed): when that base is the last render, with the
    // same members, only the changed rows are looked at.
    struct Since {
        quint64 base;
        QList<qint64> changed;
    };
    //
    // The result shares with the last one the runs that hold no changed message.
    ChatMessageList render(qint64 conversation, const MessageRows& rows, const QList<Row>& members,
                           MessageRenderer& renderer, std::optional<quint64> source = std::nullopt,
                           const std::optional<Since>& since = std::nullopt,
                           const RememberedSenderKeys& remembered = {});

    // Every row rendered afresh: for a renderer of its own on another thread (pure: it
    // touches nothing but its arguments).
    static Entries renderAll(const QList<Row>& rows, const QList<Row>& members,
                             MessageRenderer& renderer,
                             const RememberedSenderKeys& remembered = {});

    // Takes `entries`, rendered elsewhere with this session's identity, as the last render of
    // `conversation`; they are checked against the rows like any other on the next render.
    // With `source`, they are every row of that source rendered with `members` and
    // `remembered`, which the next render of the same source and keys then gives at once.
    void adopt(qint64 conversation, Entries entries, std::optional<quint64> source = std::nullopt,
               QList<Row> members = {}, RememberedSenderKeys remembered = {});

    // Whether the last render was of `conversation`.
    bool holds(qint64 conversation) const { return m_conversation == conversation; }

    void clear();

private:
    // The last render brought up to `rows`, which differ from its rows only at the ids of
    // `changed`; false when they turn out to differ elsewhere too.
    bool patch(const MessageRows& rows, const QList<qint64>& changed, const SenderKeys& keys,
               MessageRenderer& renderer);

    std::optional<qint64> m_conversation;
    Entries m_entries;
    std::optional<quint64> m_source;
    QList<Row> m_members;
    RememberedSenderKeys m_remembered;
    ChatMessageList m_messages;
};

// A conversation's stored history read as HistoryDocumentCache::load reads it, and every
// message rendered as RenderedMessages::renderAll renders it, on the threads of `pool` (the
// calling thread helps). A long history is parsed and rendered in pieces at once; whatever
// cannot be cut so (or fails to read) is read whole, as before.
struct OpenedHistory {
    HistoryDocument document;
    // Where the file stood when it was read; nothing when it changed meanwhile, was missing or
    // failed to read (then the document and the messages are empty).
    std::optional<HistoryDocumentCache::Stamp> stamp;
    RenderedMessages::Entries entries;
    // Holds the wrapping keys derived on the way, for the renderer it was given to take.
    std::optional<MessageRenderer> renderer;
};
OpenedHistory openHistory(const HistoryStore& history, qint64 conversation,
                          const MessageRenderer& renderer, QThreadPool& pool);

} // namespace nerio
