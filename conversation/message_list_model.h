#pragma once

#include "store/chat_message_list.h"

#include <QAbstractListModel>
#include <QList>

namespace nerio {

// The rows of the open conversation's message list: the "Load earlier messages" row while
// earlier messages exist, then one row per message, oldest first, keyed by message id.
//
// The store publishes the whole history again and again; setMessages() compares it with the
// rows shown by id and inserts, updates and removes rows in place, so views keep their
// scroll position, current row and persistent indexes. The model is never reset. The runs a
// publication shares with the rows shown are passed over whole, so taking in a poll costs
// what it changed, not the length of the history.
class MessageListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum class RowKind { LoadEarlier, Message };

    explicit MessageListModel(QObject* parent = nullptr);

    // Takes the messages to show, ascending by id.
    void setMessages(const ChatMessageList& messages);
    const ChatMessageList& messages() const { return m_messages; }

    // Shows or hides the leading "Load earlier messages" row.
    void setLoadEarlierShown(bool shown);
    bool loadEarlierShown() const { return m_loadEarlier; }

    RowKind kindAt(int row) const;
    // The message of a message row; nullptr for any other row.
    const ChatMessage* messageAt(int row) const;
    // The message id of a row; 0 for the load-earlier row.
    qint64 idAt(int row) const;
    // The row of the message with `id`; -1 when it is not shown.
    int rowOf(qint64 id) const;

    // Views ask for every row's index on each layout: no virtual calls for the bounds.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    // The message text as the display role; the rows are painted by MessageDelegate.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    int leadingRows() const { return m_loadEarlier ? 1 : 0; }
    // Each changes the rows shown from `at` on to the incoming ones: `count` of them from
    // `from` inserted, `count` taken out, or `count` replaced.
    void insertMessages(qsizetype at, const ChatMessageList& incoming, qsizetype from,
                        qsizetype count);
    void removeMessages(qsizetype at, qsizetype count);
    void updateMessages(qsizetype at, const ChatMessageList& incoming, qsizetype from,
                        qsizetype count);

    ChatMessageList m_messages;
    bool m_loadEarlier = false;
};

// Whether two versions of a message would show the same.
bool sameShownContent(const ChatMessage& a, const ChatMessage& b);

} // namespace nerio
