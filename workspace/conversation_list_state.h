#pragma once

#include "conversation_filter.h"
#include "conversation_list_model.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <chrono>

namespace nerio {

class AppSettings;
class Clock;
class Store;

// What the chat workspace keeps while the user works in other sections: the list of the
// store's conversations, the filter with its query and archive switch, and the names already
// asked for. It lives as long as the workspace, that is one session.
class ConversationListState : public QObject {
    Q_OBJECT

public:
    // `store`, `settings` and `clock` must outlive the state.
    ConversationListState(Store& store, AppSettings& settings, QObject* parent = nullptr);
    ConversationListState(Store& store, AppSettings& settings, Clock& clock,
                          QObject* parent = nullptr);

    ConversationListModel& model() { return m_model; }
    ConversationFilter& filter() { return m_filter; }

    // Asks the store to fill in the names of the listed conversation `conversation` when its
    // row is made; the store skips rows that need nothing. A row made again asks again (a
    // name that failed once, at a network blip, comes later), at most once a minute.
    static constexpr std::chrono::seconds nameRetryInterval{60};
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
    Clock& m_clock;
    QHash<qint64, QDateTime> m_named; // when each conversation's name was last asked for
};

} // namespace nerio
