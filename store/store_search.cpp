#include "store.h"

#include "store_history_cache.h"

#include "services/history_store.h"
#include "services/visible_text.h"

#include <QCoroFuture>
#include <QPointer>

namespace nerio {

QCoro::Task<HistorySearchResults> Store::searchHistory(QString query, CancelToken cancel) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || !m_history || !m_identity)
        co_return HistorySearchResults();
    cancel.throwIfCancelled();
    const QUuid epoch = m_generation;

    // The scan gets copies only and runs off the GUI thread; the caller's token stops it.
    // Conversations and senders are named as the conversation list names them.
    HistorySearch::Names names;
    names.shared = sharedNames(m_conversations);
    for (const Row& conversation : std::as_const(m_conversations))
        names.titles.insert(conversation.id(), distinguishedName(conversation, names.shared));
    // The scan reads the files themselves: the saves on their way there go first.
    m_historyCache->flush();
    HistorySearch::Job job = HistorySearch::start(*m_history, m_identity->rawRepresentation(),
                                                  std::move(names), trimmed);
    const QFuture<HistorySearchResults> scan = job.future();
    const CancelSubscription stopScan = cancel.onCancel([&job] { job.cancel(); });
    const QPointer<Store> self(this);

    HistorySearchResults results = co_await scan;
    // A result that arrives after its caller gave up, or for another session, is dropped.
    cancel.throwIfCancelled();
    if (!self || m_generation != epoch)
        throw Cancelled();
    co_return results;
}

void Store::openSearchResult(const HistorySearchHit& hit) {
    if (!choose(hit.conversation()))
        return;
    setFocusedMessageID(hit.message());
    setSection(QStringLiteral("Chats"));
}

} // namespace nerio
