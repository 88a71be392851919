#include "store.h"

#include "draft_document.h"
#include "failure_text.h"

#include "services/history_store.h"

namespace nerio {

bool Store::choose(qint64 conversation) {
    // The open draft is never dropped unsaved: a failed save keeps the conversation open.
    DraftDocument chosen;
    try {
        saveComposer();
        if (m_history)
            chosen = DraftDocument(m_history->loadDraft(conversation));
    } catch (...) {
        setError(failureText(std::current_exception()));
        return false;
    }

    m_restoringComposer = true;
    setFocusedMessageID(std::nullopt);
    setSelected(conversation);
    setMessages({});
    setMembers({});
    setHasOlder(false);
    setDraft(chosen.text());
    setPendingFiles(chosen.files());
    m_draftRevision = chosen.revision().value_or(QUuid::createUuid());
    m_restoringComposer = false;

    perform([this, conversation] { return loadMessages(conversation, false); });
    return true;
}

} // namespace nerio
