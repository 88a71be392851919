/*
 * Deletes a message on the server first, then takes it out of the shown list and the stored
 * history, and finally awaits historySaved(). A refused request throws before anything local is
 * touched, so the message stays in both places.
 */
#include "store.h"

#include "history_document.h"
#include "store_history_cache.h"

#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::deleteMessage(qint64 message) {
    if (!m_selected || !m_history)
        co_return;
    const qint64 conversation = *m_selected;
    const QUuid epoch = m_generation;

    co_await guarded(this, call(endpoints::messagesDelete(message)));
    // Only the conversation and session it was asked in change.
    if (m_generation != epoch || !isSelected(conversation))
        co_return;

    ChatMessageList shown = m_messages;
    shown.erase(message);
    setMessages(std::move(shown));
    updateHistory(conversation, [message](HistoryDocument& document) {
        document.removeMessage(message);
        return true;
    });
    co_await guarded(this, historySaved(conversation));
}

} // namespace nerio
