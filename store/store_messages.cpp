#include "store.h"

#include "message_rendering.h"
#include "message_sync.h"
#include "store_history_cache.h"
#include "store_rendering.h"

#include "platform/app_activity.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/tasks.h"

#include <QCoroFuture>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace nerio {

namespace {

const QString chatsSection = QStringLiteral("Chats");

bool sameRows(const QList<Row>& a, const QList<Row>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Row& x, const Row& y) { return x.value() == y.value(); });
}

QCoro::Task<OpenedHistory> awaitFuture(QFuture<OpenedHistory> future) {
    co_return co_await future;
}

} // namespace

QCoro::Task<> Store::loadMessages(qint64 conversation, bool older) {
    if (!m_identity || !m_history)
        co_return;
    if (m_loadingConversation)
        co_return;
    m_loadingConversation = conversation;

    const QPointer<Store> self(this);
    std::exception_ptr failure;
    try {
        co_await guarded(this, syncMessages(conversation, older));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        endMessageLoad(conversation);
    if (failure)
        std::rethrow_exception(failure);
}

void Store::endMessageLoad(qint64 conversation) {
    m_loadingConversation.reset();
    // A conversation chosen while this one loaded had its own load dropped: load it now.
    if (m_selected && *m_selected != conversation) {
        const qint64 next = *m_selected;
        perform([this, next] { return loadMessages(next, false); });
    }
}

QCoro::Task<> Store::syncMessages(qint64 conversation, bool older) {
    const QUuid epoch = m_generation;
    // A copy: the session's history store goes with the session, this load may outlive it.
    const HistoryStore history = *m_history;

    // The stored copy first.
    if (isSelected(conversation)) {
        co_await guarded(this, prepareRendering(conversation));
        if (m_generation != epoch)
            co_return;
    }
    {
        const HistoryDocument document = m_historyCache->load(history, conversation);
        if (isSelected(conversation)) {
            const QList<Row> stored = document.members();
            setMembers(stored);
            setMessages(render(conversation, document.rows(), stored, document.rememberedKeys(),
                               m_historyCache->version()));
        }
    }

    const Row reply = co_await guarded(this, call(endpoints::conversationMembers(conversation)));
    if (m_generation != epoch)
        co_return;
    const QList<Row> people = reply.rows(u"members");
    applyMembers(conversation, people);

    // The stored copy with the current members; the first page follows from it.
    MessagePaging paging = [&] {
        const HistoryDocument document = m_historyCache->load(history, conversation);
        if (isSelected(conversation)) {
            setMembers(people);
            setMessages(render(conversation, document.rows(), people, document.rememberedKeys(),
                               m_historyCache->version()));
        }
        return MessagePaging(conversation,
                             older ? MessagePaging::Kind::Older : MessagePaging::Kind::Ordinary,
                             document);
    }();
    std::optional<qint64> newest;
    while (m_generation == epoch) {
        const Row pageReply = co_await guarded(this, call(paging.call()));
        if (m_generation != epoch)
            co_return;

        // Read again: a send or a deletion may have stored rows while the request was out.
        // From here to the save nothing suspends, so no other writer comes in between.
        const MessagePage page = MessagePage::fromReply(pageReply);
        HistoryDocument current = m_historyCache->load(history, conversation);
        const quint64 base = m_historyCache->version();
        const QList<Row> storedMembers = current.members();
        const qint64 deletionCursor = current.deletionCursor();
        const qint64 serverCursor = current.serverCursor();
        const MessageChanges changes = paging.apply(page, people, current);
        // A page that changes nothing leaves the file, and what it shows, as they are.
        const bool changed = !changes.isEmpty() || current.deletionCursor() != deletionCursor ||
                             current.serverCursor() != serverCursor ||
                             !sameRows(storedMembers, people);
        quint64 merged = base;
        if (changed) {
            m_historyCache->save(history, current, conversation);
            merged = m_historyCache->version();
            // Shown once it is on disk; the window goes on meanwhile.
            co_await guarded(this, historySaved(conversation));
            if (m_generation != epoch)
                co_return;
        }
        newest = current.newestMessageId();

        if (!isSelected(conversation))
            co_return;
        // The stored copy as it is now: this page, and what another writer saved meanwhile.
        const HistoryDocument stored = m_historyCache->load(history, conversation);
        const quint64 source = m_historyCache->version();
        std::optional<RenderedMessages::Since> since;
        if (source == merged)
            since = RenderedMessages::Since{base, changes.updated + changes.removed};
        setMessages(
            render(conversation, stored.rows(), people, stored.rememberedKeys(), source, since));
        if (paging.setsHasOlder())
            setHasOlder(page.hasMoreBefore);
        if (!paging.advance(page, current))
            break;
    }
    if (m_generation != epoch || !isSelected(conversation))
        co_return;

    if (!older && newest)
        co_await guarded(this, sendReadReceipt(conversation, *newest));
}

QCoro::Task<> Store::prepareRendering(qint64 conversation) {
    // Decrypting a long stored history would hold the window up: the first time it is shown,
    // it is decrypted on a worker, from values of its own, and the result is taken only for
    // the same session and the same open conversation.
    if (m_rendered->holds(conversation) || !m_renderer)
        co_return;
    const QUuid epoch = m_generation;
    QThreadPool* const workers = m_workers.get(); // its threads end with the store
    QFuture<OpenedHistory> future = QtConcurrent::run(
        workers, [history = *m_history, conversation, renderer = *m_renderer, workers] {
            return openHistory(history, conversation, renderer, *workers);
        });
    OpenedHistory opened = co_await guarded(this, awaitFuture(std::move(future)));
    if (m_generation != epoch || !isSelected(conversation) || m_rendered->holds(conversation))
        co_return;
    // The document read there is the one the next read here gives, while its file stays put:
    // the messages rendered from it then show at once.
    std::optional<quint64> source;
    QList<Row> members;
    RememberedSenderKeys remembered;
    if (opened.stamp) {
        members = opened.document.members();
        remembered = opened.document.rememberedKeys();
        source = m_historyCache->adopt(*m_history, conversation, std::move(opened.document),
                                       *opened.stamp);
    }
    m_rendered->adopt(conversation, std::move(opened.entries), source, std::move(members),
                      std::move(remembered));
    if (opened.renderer)
        m_renderer->adoptKeys(*opened.renderer);
}

void Store::applyMembers(qint64 conversation, const QList<Row>& people) {
    updateAvatar(conversation, people);
    QStringList names;
    for (const Row& member : people) {
        if (!m_user || member.id() != m_user->id())
            names.append(member.name());
    }
    const QString name = names.join(u", ");
    m_conversationNames.insert(conversation, name);
    if (!name.isEmpty())
        setConversationTitle(conversation, name);
}

QCoro::Task<> Store::sendReadReceipt(qint64 conversation, qint64 newest) {
    // Only what the user has in front of them counts as read.
    if (!m_deps.activity.isActive() || m_section != chatsSection)
        co_return;
    if (newest <= m_readReceipts.value(conversation, 0))
        co_return;
    const QUuid epoch = m_generation;
    co_await guarded(this, call(endpoints::messagesReceipt(conversation, newest)));
    if (m_generation != epoch || !isSelected(conversation))
        co_return;
    m_readReceipts.insert(conversation, newest);
    for (Row& row : m_conversations) {
        if (row.id() == conversation) {
            row.value().insert(QStringLiteral("unread_count"), 0);
            emit conversationsChanged();
            break;
        }
    }
}

ChatMessageList Store::render(qint64 conversation, const MessageRows& rows,
                              const QList<Row>& people, const RememberedSenderKeys& remembered,
                              std::optional<quint64> source,
                              std::optional<RenderedMessages::Since> since) {
    if (!m_renderer)
        return {};
    return m_rendered->render(conversation, rows, people, *m_renderer, source, since, remembered);
}

} // namespace nerio
