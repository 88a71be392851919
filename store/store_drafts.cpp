/*
 * Switches the composer between conversations and adds an uploaded file to the stored draft of the
 * conversation it was meant for, open or not. Whatever comes from storage is put on screen under
 * m_restoringComposer, which keeps composerChanged() from taking it for typing, giving it a new
 * revision and saving it again.
 */
#include "store.h"

#include "draft_document.h"
#include "draft_writer.h"
#include "failure_text.h"

#include "services/history_store.h"
#include "services/tasks.h"

namespace nerio {

bool Store::choose(qint64 conversation) {
    // The open draft is never dropped unsaved: a failed save keeps the conversation open.
    DraftDocument chosen;
    try {
        saveComposer();
        if (m_history)
            chosen = DraftDocument(m_drafts->load(*m_history, conversation));
    } catch (...) {
        setError(failureText(std::current_exception()));
        return false;
    }

    // The selection changes before the text and files do. Without the flag, setDraft() would save
    // the new text together with the previous conversation's files.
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

void Store::flushDrafts() {
    m_drafts->flush();
}

void Store::retainUploadedFile(const Row& file, qint64 conversation) {
    if (!m_history)
        throw Cancelled();
    // The open composer is saved first, so the stored draft holds what is on screen.
    if (isSelected(conversation))
        saveComposer();
    DraftDocument draft(m_drafts->load(*m_history, conversation));
    QList<Row> files = draft.files();
    files.append(file);
    const QUuid revision = QUuid::createUuid();
    draft.setFiles(files);
    draft.setRevision(revision);
    m_drafts->saveNow(*m_history, draft.toJson(), conversation);

    // The composer takes over the revision just stored, so both name the same draft.
    if (isSelected(conversation)) {
        m_restoringComposer = true;
        setPendingFiles(files);
        m_draftRevision = revision;
        m_restoringComposer = false;
    }
}

} // namespace nerio
