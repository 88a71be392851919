#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class QPalette;
class QPoint;
class QWidget;

namespace nerio {

class MessageList;
class Store;
struct ChatMessage;

// The message menu of the conversation screen and the state it works on: the message whose
// menu is open as a popover beside its bubble, and the messages picked with Select. The same
// items make the popover (a click on a row) and the context menu (a secondary click): Copy,
// Select or Deselect, Delete for the user's own message, Delete selected. None asks for
// confirmation; deletions start through the store and report their failures there.
//
// The selection belongs to the open conversation: it is cleared when another one opens.
class MessageMenu final : public QObject {
    Q_OBJECT

public:
    // `parent` hosts the menus.
    MessageMenu(Store& store, MessageList& list, QWidget* parent);
    ~MessageMenu() override;

    std::optional<qint64> menuMessage() const { return m_menuMessage; }
    const QSet<qint64>& selectedMessages() const { return m_selected; }

    // The colour of the menus' edge for `palette`: one that stands out against the page the
    // menu opens over and against the menu's own fill.
    static QColor edgeColor(const QPalette& palette);

    // The menu of `message`; the caller shows and owns it.
    QMenu* menuFor(const ChatMessage& message, QWidget* parent);
    // Opens the popover of a message beside its bubble; another open popover closes.
    void openPopover(qint64 message);
    // Where a popover of `menu` size opens for a bubble at `bubble` (global coordinates) on
    // the screen area `screen`: below the bubble, or above it when there is no room below,
    // lined up with the bubble's outer edge (its right edge when the bubble sits on the right
    // side of the list), and always wholly on the screen.
    static QPoint popoverPosition(const QRect& bubble, QSize menu, const QRect& screen,
                                  bool onRight);
    void openContextMenu(qint64 message, const QPoint& globalPosition);
    // Opens the context menu of a message from the keyboard: under its bubble (above it
    // without room below), starting at the bubble's edge where the menu's lines begin, its
    // left edge in left to right and its right edge in right to left.
    void openUnderBubble(qint64 message);
    // The popover or context menu shown now.
    QMenu* openMenu() const { return m_menu; }

    void copy(const ChatMessage& message);
    void toggleSelection(qint64 message);
    void deleteMessage(qint64 message);
    void deleteSelected();

signals:
    void selectionChanged(const QSet<qint64>& selected);

private:
    void setSelected(QSet<qint64> selected);
    void closeMenu();
    void conversationChanged();
    const ChatMessage* find(qint64 message) const;
    // The bubble of `message` in global coordinates; empty when it is not laid out.
    QRect bubbleOnScreen(qint64 message) const;
    // Shows the menu of `message` where `place` puts it.
    QMenu* show(qint64 message, const std::function<QPoint(const QMenu& menu)>& place);

    Store& m_store;
    MessageList& m_list;
    QWidget* m_host;
    std::optional<qint64> m_menuMessage;
    QSet<qint64> m_selected;
    std::optional<qint64> m_conversation;
    QPointer<QMenu> m_menu;
};

} // namespace nerio
