#pragma once

#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QListView;
class QMenu;
class QTimer;

namespace nerio {

class ConversationDelegate;
class ConversationListState;
class SearchInput;
class Store;
class SymbolButton;

// The list column of the chat workspace: the search field and the new-conversation button,
// the switch between the conversations and the archive, and the conversations themselves
// (a list view over the state's filter, painted by a ConversationDelegate). A click opens a
// conversation; the context menu archives or brings back. Names are asked for as rows come
// into view.
class ConversationList : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideWidth = 310;

    // `store` and `state` must outlive the column.
    ConversationList(Store& store, ConversationListState& state, QWidget* parent = nullptr);
    ~ConversationList() override;

    // Wide: 310 units; compact: as wide as it is offered.
    void setCompact(bool compact);

    SearchInput* searchInput() const { return m_search; }
    SymbolButton* newConversationButton() const { return m_newConversation; }
    QAbstractButton* archiveSwitch() const { return m_archiveSwitch; }
    QListView* listView() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }

    // Opens the context menu of the row at `position` (viewport coordinates); nothing when
    // there is no row. The menu deletes itself when it closes.
    QMenu* openContextMenu(const QPoint& position);
    // The same menu for the row the keys are on (`row` in viewport coordinates): from the row's
    // middle, reading away from it as the row reads.
    QMenu* openMenuAtRow(const QRect& row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The row's menu, not yet shown; nothing when there is no row at `position`.
    QMenu* menuAt(const QPoint& position);
    void applyTexts();
    void applyColors();
    void followConversations();
    void resolveVisibleNames();
    // Passes the focus from the list, emptied under it, to the archive switch.
    void keepFocusInSight();
    // Before and after the rows change: a reader scrolled away from the top keeps the row at
    // the top of the list where it was.
    void holdScrollPosition();
    void restoreScrollPosition();

    Store& m_store;
    ConversationListState& m_state;
    SearchInput* m_search;
    SymbolButton* m_newConversation;
    QAbstractButton* m_archiveSwitch;
    QListView* m_list;
    ConversationDelegate* m_delegate;
    QLabel* m_empty;
    QTimer* m_visibleRows; // coalesces the look at the rows on screen into one per turn
    struct ScrollAnchor {
        qint64 conversation;
        int top; // of its row, in viewport coordinates
    };
    std::optional<ScrollAnchor> m_anchor;
};

} // namespace nerio
