#pragma once

#include "services/row.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace nerio {

class AttachmentImages;
class BorderedButton;
class ChatScrollObserver;
class MessageTextSelection;
class PhotoZoomSheet;
class MessageListModel;
class MessageListView;
class Store;

// The middle of the conversation screen: the selected conversation's messages with the
// "Load earlier messages" row, and below them the jump button back to the newest message.
//
// The list positions itself: while the reader is at (or within 80 units of) the end it follows
// new messages; scrolled further up it counts the messages that arrive meanwhile and shows the
// count on the jump button; a message the store focuses (a search hit) is centred once, as
// soon as it is in the list. Scroll commands that follow a change run one turn of the event
// loop later and are dropped when the selection (or the focus) moved meanwhile.
class MessageList final : public QWidget {
    Q_OBJECT

public:
    explicit MessageList(Store& store, QWidget* parent = nullptr);
    ~MessageList() override;

    bool followingMessages() const { return m_followingMessages; }
    qint64 newestSeenMessage() const { return m_newestSeenMessage; }
    int newMessageCount() const { return m_newMessageCount; }
    std::optional<qint64> positionedSearchMessage() const { return m_positionedSearchMessage; }

    MessageListModel& model() const { return *m_model; }
    MessageListView& view() const { return *m_view; }
    BorderedButton* jumpButton() const { return m_jumpButton; }
    AttachmentImages& images() const { return *m_images; }
    MessageTextSelection& textSelection() const { return *m_textSelection; }

    // Compact rows keep less free space beside their bubbles.
    void setCompact(bool compact);
    // The rows outlined: the selected messages (the focused one always is).
    void setSelectedMessages(const QSet<qint64>& selected);

    // The enlarged photo, while it is shown.
    PhotoZoomSheet* zoomSheet() const;

    // Opens a message link in the browser: http and https addresses only.
    static void openLink(const QUrl& destination);
    // Opens a place on the web map in the browser.
    static void openMap(double latitude, double longitude);

signals:
    // A click on a message outside its controls, and a secondary click on it.
    void messageClicked(qint64 message);
    void messageContextMenu(qint64 message, QPoint globalPosition);
    // The Menu key or Shift+F10 on a message.
    void messageMenuKey(qint64 message);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void takeMessages();
    void selectionChanged();
    void focusChanged();
    void updateMessagePosition();
    void observed(bool nearBottom);
    void jumpToLatest();
    void loadEarlier();
    void setFollowing(bool following);
    void setNewMessageCount(int count);
    void refreshJumpButton();
    void refreshOutlines();
    void openMention(const QString& username);
    void photoClicked(const Row& file);
    void takeRowsInSight();

    Store& m_store;
    MessageListModel* m_model;
    MessageListView* m_view;
    BorderedButton* m_jumpButton;
    ChatScrollObserver* m_observer;
    AttachmentImages* m_images;
    MessageTextSelection* m_textSelection;
    QPointer<PhotoZoomSheet> m_zoomSheet;
    QSet<qint64> m_selectedMessages;
    bool m_sightQueued = false;

    bool m_followingMessages = true;
    qint64 m_newestSeenMessage = 0;
    int m_newMessageCount = 0;
    std::optional<qint64> m_positionedSearchMessage;

    // The values the triggers last saw.
    std::optional<qint64> m_lastMessage;
    qsizetype m_messageCount = 0;
    std::optional<qint64> m_focused;
    std::optional<qint64> m_selected;
    bool m_shown = false;
};

} // namespace nerio
