/*
 * Turns a username, taken from a contact link or passed in directly, into an open direct
 * conversation, and fills the contact list from searches. A link's name is parked in
 * m_pendingContact until openPendingContact can use it with a signed-in user. Both ways of opening
 * a chat search the server, pick the match with userNamed and hand its id to createConversation,
 * which ends by choosing the conversation.
 */
#include "store.h"

#include "services/api.h"
#include "services/app_settings.h"
#include "services/contact_link.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "services/tasks.h"

namespace nerio {

namespace {

// The first user row whose username matches `username` regardless of letter case.
std::optional<Row> userNamed(const QList<Row>& users, const QString& username) {
    const QString wanted = username.toLower();
    for (const Row& row : users) {
        if (row.string(u"username").toLower() == wanted)
            return row;
    }
    return std::nullopt;
}

AppError contactNotFound() {
    return AppError(QStringLiteral("Contact not found"));
}

} // namespace

void Store::openContactLink(const QUrl& link) {
    const std::optional<QString> username = ContactLink::username(link, m_api->serverBase());
    if (!username)
        return;
    // Stored before the sign-in check, so a link opened while signed out keeps its name; a later
    // link replaces it.
    m_pendingContact = *username;
    if (!m_user)
        return;
    perform([this]() -> QCoro::Task<> { return openPendingContact(); });
}

QCoro::Task<> Store::openPendingContact() {
    if (m_openingContact || !m_pendingContact || !m_user)
        co_return;
    // Copies, because a new link or a session change can alter both members while the coroutine is
    // suspended.
    const QString opening = *m_pendingContact;
    const Row me = *m_user;
    m_openingContact = true;
    const QUuid epoch = m_generation;
    const QPointer<Store> self(this);

    try {
        const Row reply = co_await guarded(this, call(endpoints::usersSearch(opening)));
        if (m_generation != epoch) {
            m_openingContact = false;
            co_return;
        }
        const std::optional<Row> found = userNamed(reply.rows(u"users"), opening);
        // An unknown name or the user's own drops the pending name before throwing, whereas a
        // failed search keeps it.
        if (!found || found->id() == me.id()) {
            m_pendingContact.reset();
            throw contactNotFound();
        }
        QList<qint64> members;
        members.append(found->id());
        co_await guarded(this, createConversation(std::move(members), QString(), false));
    } catch (...) {
        // The store may be gone after an await, so the flag is touched only if it still exists.
        if (self)
            m_openingContact = false;
        throw;
    }

    if (m_selected)
        m_deps.settings.removeArchiveKey(archiveKey(me.id(), *m_selected));
    // If a link to "bob" arrived while "anna" was opening, "bob" stays pending.
    if (m_pendingContact == opening)
        m_pendingContact.reset();
    m_openingContact = false;
}

QCoro::Task<> Store::createConversation(QList<qint64> ids, QString title, bool group) {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(
        this, call(endpoints::conversationsCreate(group ? endpoints::ConversationType::Group
                                                        : endpoints::ConversationType::Direct,
                                                  title, ids)));
    // Throwing, not returning, stops openPendingContact from going on as if the conversation had
    // been opened.
    if (m_generation != epoch)
        throw Cancelled();
    co_await guarded(this, refreshConversations());
    if (m_generation != epoch)
        throw Cancelled();
    setSection(QStringLiteral("Chats"));
    choose(reply.integer(u"conversation_id"));
}

QCoro::Task<> Store::openUsernameInChat(QString username) {
    if (!m_user)
        co_return;
    const qint64 me = m_user->id();
    const Row reply = co_await guarded(this, call(endpoints::usersSearch(username)));
    const std::optional<Row> found = userNamed(reply.rows(u"users"), username);
    if (!found || found->id() == me)
        throw contactNotFound();
    QList<qint64> members;
    members.append(found->id());
    co_await guarded(this, createConversation(std::move(members), QString(), false));
}

QCoro::Task<> Store::searchContacts(QString text) {
    const QUuid epoch = m_generation;
    // With searches 1 and 2 running, answer 2 arriving first sets m_contactsShown to 2, and answer
    // 1 is then dropped since 1 < 2; in the other order both are shown in turn.
    const quint64 search = ++m_contactSearches;
    const Row reply = co_await guarded(this, call(endpoints::usersSearch(text)));
    // An answer that arrives after the answer to a later search would show an older query's
    // people under the newer query: it is dropped.
    if (m_generation != epoch || search < m_contactsShown)
        co_return;
    m_contactsShown = search;
    setContacts(reply.rows(u"users"));
}

} // namespace nerio
