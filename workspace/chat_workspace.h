#pragma once

#include "conversation/chat_view.h"
#include "controls/screen_dependencies.h"

#include <QPointer>
#include <QWidget>

namespace nerio {

class ConversationList;
class ConversationListState;
class Divider;
class EmptyPanel;
class Store;

// The panel of the "Chats" section: the conversation list and, beside it, the open
// conversation or an empty panel. Compact, it shows one of them at a time: the list while no
// conversation is open, else the conversation alone.
class ChatWorkspace : public QWidget {
    Q_OBJECT

public:
    // The view of the open conversation.
    using ConversationView = ChatView;

    // `store`, `state` and what `screens` refers to must outlive the panel.
    ChatWorkspace(Store& store, ScreenDependencies screens, ConversationListState& state,
                  bool compact, QWidget* parent = nullptr);

    bool isCompact() const { return m_compact; }
    void setCompact(bool compact);

    ConversationList* list() const { return m_list; }
    EmptyPanel* emptyPanel() const { return m_empty; }
    // The open conversation's view; none while no conversation is open.
    ConversationView* conversationView() const { return m_conversation; }

private:
    // Made when a conversation opens; it follows the store's selection from then on and goes
    // when no conversation is open.
    ConversationView* makeConversationView(bool compact);
    void followSelection();
    void applyLayout();

    Store& m_store;
    ScreenDependencies m_screens;
    bool m_compact;
    ConversationList* m_list;
    Divider* m_divider;
    EmptyPanel* m_empty;
    QPointer<ConversationView> m_conversation;
};

} // namespace nerio
