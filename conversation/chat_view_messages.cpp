// The members of ChatView that concern its messages: the shared readers and the menu.

#include "controls/attachment_kinds.h"
#include "chat_view.h"
#include "message_list.h"
#include "message_menu.h"

namespace nerio {

std::optional<LocationReading> ChatView::locationMessage(const QString& text) {
    return readLocation(text);
}

QString ChatView::copyableText(const ChatMessage& message) {
    // The nerio:: qualifier selects the free function. Unqualified, the name would find this
    // member first and call itself without end; the same holds for the two file readers below.
    return nerio::copyableText(message);
}

bool ChatView::voiceFile(const Row& file) {
    return nerio::voiceFile(file);
}

bool ChatView::imageFile(const Row& file) {
    return nerio::imageFile(file);
}

std::optional<qint64> ChatView::menuMessage() const {
    return m_menu->menuMessage();
}

const QSet<qint64>& ChatView::selectedMessages() const {
    return m_menu->selectedMessages();
}

void ChatView::connectMessageMenu() {
    // The list's constructor is not given the compact flag, unlike the header's, so its first
    // value is set here; ChatView::setCompact() passes on later changes.
    m_messages->setCompact(m_compact);
    connect(m_messages, &MessageList::messageClicked, m_menu, &MessageMenu::openPopover);
    connect(m_messages, &MessageList::messageContextMenu, m_menu, &MessageMenu::openContextMenu);
    connect(m_messages, &MessageList::messageMenuKey, m_menu, &MessageMenu::openUnderBubble);
    // The selection lives in the menu, and this signal carries its changes back to the list.
    connect(m_menu, &MessageMenu::selectionChanged, m_messages, &MessageList::setSelectedMessages);
}

} // namespace nerio
