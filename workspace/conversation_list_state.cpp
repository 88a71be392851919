/*
 * Feeds the store's conversations, selection and user into the model and its filter, and carries
 * out two actions on a conversation: asking for its name and toggling its archive flag. The
 * constructor connects to the store's signals and then applies the present state itself.
 */
#include "conversation_list_state.h"

#include "platform/clock.h"
#include "services/app_settings.h"
#include "store/store.h"

namespace nerio {

ConversationListState::ConversationListState(Store& store, AppSettings& settings, QObject* parent)
    : ConversationListState(store, settings, Clock::system(), parent) {}

ConversationListState::ConversationListState(Store& store, AppSettings& settings, Clock& clock,
                                             QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_filter(settings)
    , m_clock(clock) {
    m_filter.setSourceModel(&m_model);
    connect(&m_store, &Store::conversationsChanged, this,
            [this] { m_model.setRows(m_store.conversations()); });
    connect(&m_store, &Store::selectedChanged, this,
            [this] { m_model.setSelected(m_store.selected()); });
    connect(&m_store, &Store::userChanged, this, &ConversationListState::followUser);
    followUser();
    m_model.setRows(m_store.conversations());
    m_model.setSelected(m_store.selected());
}

void ConversationListState::followUser() {
    // 0 stands for nobody signed in, the same value toggleArchived() uses.
    m_filter.setUser(m_store.user() ? m_store.user()->id() : 0);
}

void ConversationListState::resolveName(qint64 conversation) {
    const QDateTime now = m_clock.now();
    const auto asked = m_named.constFind(conversation);
    // Asked at 12:00:00, a call at 12:00:59 returns here and one at 12:01:00 asks again.
    if (asked != m_named.cend() && now < asked->addSecs(nameRetryInterval.count()))
        return;
    const int row = m_model.rowOf(conversation);
    if (row < 0)
        return;
    // Noted only once the row is found, so an unlisted conversation does not use up its minute.
    m_named.insert(conversation, now);
    // The row is copied into the task, which therefore does not depend on later changes of the
    // model.
    m_store.perform([store = &m_store, conversation = m_model.rows().at(row)] {
        return store->resolveName(conversation);
    });
}

void ConversationListState::toggleArchived(qint64 conversation) {
    const qint64 user = m_store.user() ? m_store.user()->id() : 0;
    m_settings.setArchived(user, conversation, !m_settings.isArchived(user, conversation));
    if (m_store.selected() == conversation)
        m_store.setSelected(std::nullopt);
}

} // namespace nerio
