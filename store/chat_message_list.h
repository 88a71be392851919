#pragma once

#include "id_runs.h"

#include "services/chat_message.h"

#include <QList>

namespace nerio {

struct ChatMessageId {
    qint64 operator()(const ChatMessage& message) const noexcept { return message.id; }
};

// A conversation's messages as the store publishes them: ascending by id, one per id.
//
// Publications share their runs (see IdRuns): one that changed a few messages holds the others
// as the very objects the last one held, so a view takes it in by comparing runs by identity
// and looks only at the messages in runs that changed.
class ChatMessageList final : public IdRuns<ChatMessage, ChatMessageId> {
public:
    ChatMessageList() = default;
    // `messages` by id; of two with one id, the later one is kept.
    explicit ChatMessageList(const QList<ChatMessage>& messages) {
        for (const ChatMessage& message : messages)
            insertOrAssign(message);
    }

    QList<ChatMessage> toList() const {
        QList<ChatMessage> messages;
        messages.reserve(size());
        forEach([&messages](const ChatMessage& message) { messages.append(message); });
        return messages;
    }
};

} // namespace nerio
