#pragma once

#include "conversation_filter.h"
#include "conversation_list_model.h"

#include <QObject>
#include <QSet>

namespace nerio {

class AppSettings;
class Store;

// What the chat workspace keeps while the user works in other sections: the list of the
// store's conversations, the filter with its query and archive switch, and the names already
// asked for. It lives as long as the workspace, that is one session.
class ConversationListState : public QObject {
    Q_OBJECT

public:
    // `store` and `settings` must outlive the state.
    ConversationListState(Store& store, AppSettings& settings, QObject* parent = nullptr);

    ConversationListModel& model() { return m_model; }
    ConversationFilter& filter() { return m_filter; }

    // Asks the store once per conversation and session to fill in the names of the listed
    // conversation `conversation`; the store skips rows that need nothing.
    void resolveName(qint64 conversation);
    bool nameRequested(qint64 conversation) const { return m_named.contains(conversation); }

    // Archives the conversation for the signed-in user, or brings it back when it is archived;
    // an open conversation so moved closes.
    void toggleArchived(qint64 conversation);

private:
    void followUser();

    Store& m_store;
    AppSettings& m_settings;
    ConversationListModel m_model;
    ConversationFilter m_filter;
    QSet<qint64> m_named;
};

} // namespace nerio
