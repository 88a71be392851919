/*
 * Fetches the conversation list, fills gaps from the names and avatars already known, publishes
 * the rows, and posts one notification when unread counts have grown while the application is
 * inactive. The outbox is replayed last, so its failure cannot hold back a list that has already
 * arrived. The refresh belongs to the session it began in, and its unread counts become the
 * baseline of the next one.
 */
#include "store.h"

#include "failure_text.h"

#include "platform/app_activity.h"
#include "platform/notifier.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "services/localization.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::refreshConversations() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::conversationsList()));
    if (m_generation != epoch)
        co_return;

    QList<Row> rows = reply.rows(u"conversations");
    for (Row& row : rows) {
        const qint64 id = row.id();
        if (row.string(u"title").isEmpty() && m_conversationNames.contains(id))
            row.value().insert(QStringLiteral("title"), m_conversationNames.value(id));
        // Only an absent key is filled in: an avatar_url sent as null counts as present and stays.
        if (!row.value().contains(u"avatar_url") && m_conversationAvatars.contains(id))
            row.value().insert(QStringLiteral("avatar_url"), m_conversationAvatars.value(id));
    }
    setConversations(rows);

    QHash<qint64, qint64> counts;
    for (const Row& row : std::as_const(rows))
        counts.insert(row.id(), row.integer(u"unread_count"));

    // A new message is announced only while the user works elsewhere, and only against the
    // counts of an earlier refresh of this session.
    if (m_unreadSnapshot && !m_deps.activity.isActive()) {
        const auto& before = *m_unreadSnapshot;
        // With counts {5: 2} before, {5: 3} is a rise and {5: 1} is not. A conversation missing
        // from the earlier snapshot starts from 0, so one unread message in it is a rise too.
        const bool rose =
            std::any_of(counts.keyValueBegin(), counts.keyValueEnd(), [&before](const auto& entry) {
                return entry.second > before.value(entry.first, 0);
            });
        if (rose)
            notify(localized(u"New message"), Notifier::Kind::NewMessage);
    }
    // Replaced while the application is active as well, so messages that came in then are not
    // announced later.
    m_unreadSnapshot = counts;

    // A failed replay does not fail the refresh, unless it ends the session or the task.
    std::exception_ptr failure;
    try {
        co_await guarded(this, replayOutbox());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (isCancellation(failure))
        std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& refusal) {
        if (refusal.status() == 401)
            throw;
        setError(refusal.description());
    } catch (...) {
        setError(failureText(failure));
    }
}

void Store::notify(const QString& body, Notifier::Kind kind) {
    m_deps.notifier.post(kind, QStringLiteral("Nerio Messenger"), body);
}

} // namespace nerio
