// The message list's view and the scroll-bottom observer, offscreen: the reader's place
// survives rows arriving above and below, a scroll wins over a place held for a pending layout,
// the rows in sight have their exact heights, rows scroll to where they are asked, the row
// positions follow changes, the load-earlier row answers clicks, assistive technology reads the
// messages, and the observer's 80-unit rule with its deferred reports.

#include "tests/support/screenshots.h"
#include "controls/typography.h"
#include "conversation/chat_scroll_observer.h"
#include "conversation/message_delegate.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_row_layout.h"
#include "conversation/row_positions.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <vector>

using namespace nerio;

namespace {

// Messages from `first` to `last`, one to four lines each.
QList<ChatMessage> messages(qint64 first, qint64 last) {
    // The number of extra lines is the id modulo 4, so neighbouring rows differ in height: message
    // 8 is one line, message 9 two, message 11 four. Ids run without gaps from first to last, both
    // included, and a last below first gives an empty list.
    QList<ChatMessage> result;
    for (qint64 id = first; id <= last; ++id) {
        ChatMessage message;
        message.id = id;
        message.text = QStringLiteral("Message %1").arg(id);
        for (qint64 line = 0; line < id % 4; ++line)
            message.text += QStringLiteral("\nline %1 with a few more words to wrap").arg(line);
        result.append(message);
    }
    return result;
}

// The first message whose row reaches into the visible area.
qint64 topMessage(const MessageListView& view) {
    // Rows are visited from the top down, so the first hit is the topmost one. QRect::bottom() is
    // top plus height minus 1, so a bottom of 0 still means one line of pixels in sight. Rows with
    // id 0 are passed over, as the load-earlier row carries no message. 0 comes back when no
    // message qualifies.
    for (int row = 0; row < view.messageModel().rowCount(); ++row) {
        const qint64 id = view.messageModel().idAt(row);
        if (id && view.rowRect(id).bottom() >= 0)
            return id;
    }
    return 0;
}

// A scroll area over a content of `height` units in a 200-unit-high viewport.
struct Scroller {
    explicit Scroller(int height) {
        // Without a frame the viewport is as high as the area itself, so content 1000 high in an
        // area 200 high gives a scroll range of exactly 0 to 800. The distances in the observer
        // tests count on that.
        area.setFrameShape(QFrame::NoFrame);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        content.setFixedSize(100, height);
        area.setWidget(&content);
        area.resize(150, 200);
        area.show();
    }
    // setWidget made the area the owner of content, but content is a member and not a heap object.
    // Taking it out first leaves the area nothing to delete.
    ~Scroller() { area.takeWidget(); }
    void scrollToDistance(int distance) {
        QScrollBar* bar = area.verticalScrollBar();
        // The bar clamps what it is given. With a maximum of 800, distance 80 sets 720, and
        // distance 800 is the very top. For content shorter than the view the maximum is 0, and
        // only distance 0 makes sense.
        bar->setValue(bar->maximum() - distance);
    }
    QScrollArea area;
    QWidget content;
};

// An empty list of `width` by `height` on screen.
struct ShownList {
    ShownList(int width, int height) {
        view.resize(width, height);
        view.show();
    }
    // The order matters twice: view refers to model, so model must be built first and destroyed
    // last, and the tests unpack the struct with structured bindings, which follow the order of
    // declaration.
    MessageListModel model;
    MessageListView view{model};
};

// One message from another person, shown in a list 420 by 200 wide.
struct OneMessage {
    explicit OneMessage(const QString& text) {
        view.resize(420, 200);
        view.show();
        ChatMessage message;
        message.id = id;
        message.text = text;
        // setMessages alone may leave the layout for a later turn of the event loop. The
        // doItemsLayout call after it does the work at once, so a test can ask for rectangles as
        // soon as the constructor returns.
        model.setMessages(ChatMessageList({message}));
        view.doItemsLayout();
    }
    static constexpr qint64 id = 1;
    MessageListModel model;
    MessageListView view{model};
};

} // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data fills the table for
// the slot of the same name and is not run as a test. The tests share no state: each builds its
// own model and view.
class TestMessageListView : public QObject {
    Q_OBJECT

private slots:
    void keepsTheReadersPlace();
    void holdsTheEndOnlyWhenTold();
    void keyboardStartsOnTheNewestRowInSight();
    void rowsInSightHaveExactHeights();
    void firstRowHasThePaddingAbove();
    void scrollsARowToWhereItIsAsked_data();
    void scrollsARowToWhereItIsAsked();
    void rowPositionsFollowChanges();
    void loadEarlierRowIsAButton();
    void keysOpenWhatAClickOpens_data();
    void keysOpenWhatAClickOpens();
    void linksAndMentionsOpenWhatTheyShow_data();
    void linksAndMentionsOpenWhatTheyShow();
    void wrappedLinkIsRingedOnEachLine();
    void assistiveTechnologyReadsTheMessages();
    void emojiInABubbleKeepsItsColour();
    void readersScrollWinsOverAPendingLayout_data();
    void readersScrollWinsOverAPendingLayout();

    void observerNearBottomRule_data();
    void observerNearBottomRule();
    void observerReportsScrollsNotGrowth();
    void observerDropsStaleReports();
};

void TestMessageListView::keepsTheReadersPlace() {
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model.setMessages(ChatMessageList(messages(1000, 1099)));
    // With the end let go, nothing but the row in sight can decide where the list stands after a
    // change, and that is the rule under test.
    view.setHoldsEnd(false);
    view.doItemsLayout();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const qint64 top = topMessage(view);
    // The row must not be the first message, or there would be nothing above it to delete or edit
    // in the steps below.
    QVERIFY(top > 1000);
    // The top edge cuts the row in half, wherever the rows happen to fall.
    const QRect cut = view.rowRect(top);
    // Adding the row's top brings it to the upper edge, and half its height more cuts it. A row at
    // -10 that is 60 high moves the bar by 20 and ends at -30. A place held only by the whole row,
    // without the offset into it, would show up as a jump.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + cut.top() +
                                       cut.height() / 2);
    QCOMPARE(topMessage(view), top);
    const int before = view.rowRect(top).top();
    QVERIFY(before < 0);

    // An earlier page above, a deletion above, new messages below, an edit above: the same
    // message stays where it was. Asking where it is, right after the change, finds it there.
    QList<ChatMessage> list = messages(900, 949) + messages(1000, 1099);
    model.setMessages(ChatMessageList(list));
    // A plain QCOMPARE with no event loop in between: rowRect itself has to answer for the new
    // rows, not for the ones laid out before setMessages. The later steps use QTRY_COMPARE and
    // allow the layout some turns.
    QCOMPARE(view.rowRect(top).top(), before);
    // Fifty rows of the earlier page come first, so index 60 is message 1010, well above the
    // reader's row near the middle. The appended messages change the total height as well, which
    // must not matter.
    list.removeAt(60);
    list += messages(1100, 1110);
    model.setMessages(ChatMessageList(list));
    QTRY_COMPARE(view.rowRect(top).top(), before);
    // After the removal index 70 is message 1021, still above the reader's row. It grows by three
    // lines, so the scroll value has to grow with it for the row in sight to stay still.
    list[70].text += QStringLiteral("\nand\nthree\nlines more");
    model.setMessages(ChatMessageList(list));
    QTRY_COMPARE(view.rowRect(top).top(), before);
    QCOMPARE(topMessage(view), top);
}

void TestMessageListView::holdsTheEndOnlyWhenTold() {
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    model.setMessages(ChatMessageList(messages(1, 60)));
    view.scrollToEnd(false);
    QCOMPARE(view.distanceToEnd(), 0);
    // The list's padding stays below the last row.
    const QRect last = view.rowRect(60);
    // QRect::bottom() names the last line of pixels inside the row, hence the extra 1. With a
    // viewport 320 high and a bottom of 307, 12 units would be left below.
    QCOMPARE(view.viewport()->height() - last.bottom() - 1, MessageDelegate::padding);

    // No setHoldsEnd call comes before this: the view as scrollToEnd left it must follow three new
    // rows down to the end.
    model.setMessages(ChatMessageList(messages(1, 63)));
    view.doItemsLayout();
    QCOMPARE(view.distanceToEnd(), 0);

    view.setHoldsEnd(false);
    const int value = view.verticalScrollBar()->value();
    // New rows go below what is in sight, so holding the place means the scroll value does not
    // change while the distance to the end grows from 0.
    model.setMessages(ChatMessageList(messages(1, 66)));
    view.doItemsLayout();
    QCOMPARE(view.verticalScrollBar()->value(), value);
    QVERIFY(view.distanceToEnd() > 0);
}

void TestMessageListView::keyboardStartsOnTheNewestRowInSight() {
    // Reached with Tab at the end of a long history, the list rings the newest row, where the
    // reader is, and stays where it was.
    QWidget window;
    // Qt's tab order follows the order in which the children are created. The line edit has to be
    // made before the list, or Tab from it would not lead to the list.
    auto* before = new QLineEdit(&window);
    MessageListModel model;
    auto* view = new MessageListView(model, &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(view);
    window.resize(420, 360);
    model.setMessages(ChatMessageList(messages(1, 200)));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    view->scrollToEnd(false);
    // Taking focus makes a row current, and making a row current can scroll a list. The value is
    // kept here to show that it does not.
    const int place = view->verticalScrollBar()->value();
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view);
    // Row numbers start at 0, so 199 is message 200, the last of the 200.
    QCOMPARE(view->currentIndex().row(), 199);
    QCOMPARE(view->verticalScrollBar()->value(), place);
    // The ring is drawn around that row, in the accent colour.
    const QImage ringed = view->viewport()->grab().toImage();
    // Moving the focus back to the line edit takes the ring away while the list stays where it is.
    // What differs in accent colour between the two pictures is then the ring and not something
    // the messages contain.
    before->setFocus(Qt::TabFocusReason);
    const QImage plain = view->viewport()->grab().toImage();
    const QColor accent = view->palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY(test::accentPixelsAdded(plain, ringed, accent) > 20);
}

void TestMessageListView::rowsInSightHaveExactHeights() {
    ShownList shown(360, 640);
    auto& [model, view] = shown;
    model.setMessages(ChatMessageList(messages(1, 5000)));
    view.scrollToEnd(false);
    // This goes through the whole model and skips what lies outside the viewport, so it finds the
    // rows in sight without trusting indexAt. QCOMPARE in a lambda leaves only the lambda, which
    // is why each caller that goes on to other steps asks currentTestFailed.
    auto checkRowsInSight = [&] {
        int checked = 0;
        const int contentWidth = view.viewport()->width() - 2 * MessageDelegate::padding;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const QRect rect = view.visualRect(index);
            if (rect.bottom() < 0 || rect.top() >= view.viewport()->height())
                continue;
            // The expected height comes from a layout built here from the message, at the
            // viewport's width less the padding on both sides. It does not pass through the
            // delegate's own stored layouts, so a stale or estimated height there cannot agree
            // with itself.
            const int exact = MessageRowLayout::forMessage(*model.messageAt(row), contentWidth,
                                                           styleFont(TextStyle::Body))
                                  .height();
            // A row's rectangle includes the gap above its content. That gap is spacing for each
            // row but the first, which has padding, and the steps below stay far from row 0.
            QCOMPARE(rect.height(), MessageDelegate::spacing + exact);
            ++checked;
        }
        // Without this the loop could pass by finding no row in sight at all.
        QVERIFY(checked > 3);
    };
    checkRowsInSight();
    if (QTest::currentTestFailed())
        return;
    // Rows far out of sight are not laid out.
    QVERIFY(!view.messageDelegate().isMeasured(model.index(0)));

    // Scrolling up brings rows into sight that were only estimated: they are laid out before
    // they are painted, and the row at the bottom edge stays where it was.
    QScrollBar* bar = view.verticalScrollBar();
    for (int step = 0; step < 30; ++step) {
        // The point lies padding units above the lower edge because at the end of the list that
        // strip is below the last row and belongs to none. Taken at the very edge, indexAt would
        // give an invalid index on the first step.
        const QModelIndex bottom = view.indexAt(
            QPoint(view.viewport()->width() / 2,
                   view.viewport()->height() - 1 - MessageDelegate::padding));
        QVERIFY(bottom.isValid());
        const int bottomTop = view.visualRect(bottom).top();
        bar->setValue(bar->value() - bar->pageStep() / 2);
        // The row is checked by where it is seen and not by the bar's value, since the value may
        // be corrected when estimated heights above become exact. With a page of 640, moving up
        // half a page must put the row exactly 320 lower.
        QCOMPARE(view.visualRect(bottom).top(), bottomTop + bar->pageStep() / 2);
        checkRowsInSight();
        if (QTest::currentTestFailed())
            return;
    }
    view.scrollToEnd(false);

    // A narrower list lays the rows in sight out again.
    view.resize(240, 640);
    // The last row is the one to look at: the end is held through the resize, so it must still be
    // in sight and be laid out at the new width.
    const qint64 last = model.idAt(model.rowCount() - 1);
    const int narrow = MessageRowLayout::forMessage(*model.messageAt(model.rowCount() - 1),
                                                    view.viewport()->width() -
                                                        2 * MessageDelegate::padding,
                                                    styleFont(TextStyle::Body))
                           .height();
    // The new layout may come in a later turn, so the height is waited for. The distance to the
    // end is asked only after that, once the row has its final height.
    QTRY_COMPARE(view.rowRect(last).height(), MessageDelegate::spacing + narrow);
    QCOMPARE(view.distanceToEnd(), 0);
}

void TestMessageListView::rowPositionsFollowChanges() {
    // Each case starts from rows 10, 20, 30 and 40 high. The change works on that, and heights
    // lists every row afterwards, from which the loop below works out the expected tops.
    struct Case {
        const char* name;
        std::function<void(RowPositions&)> change;
        std::vector<int> heights;
    };
    const std::vector<Case> cases = {
        {"appended", [](RowPositions& rows) { rows.insert(4, {5, 6}); }, {10, 20, 30, 40, 5, 6}},
        {"inserted at the top", [](RowPositions& rows) { rows.insert(0, {7}); },
         {7, 10, 20, 30, 40}},
        {"inserted between", [](RowPositions& rows) { rows.insert(2, {1, 2}); },
         {10, 20, 1, 2, 30, 40}},
        {"removed at the top", [](RowPositions& rows) { rows.remove(0, 2); }, {30, 40}},
        {"removed between", [](RowPositions& rows) { rows.remove(1, 2); }, {10, 40}},
        {"removed all", [](RowPositions& rows) { rows.remove(0, 4); }, {}},
        {"resized", [](RowPositions& rows) { QVERIFY(rows.setHeight(1, 25)); },
         {10, 25, 30, 40}},
        {"resized to the same", [](RowPositions& rows) { QVERIFY(!rows.setHeight(1, 20)); },
         {10, 20, 30, 40}},
        {"resized, then a row above",
         [](RowPositions& rows) {
             // The row resized as number 3 becomes number 4 through the insertion above it. Its
             // new height must move along with it, and no top may be left over from before either
             // change.
             rows.setHeight(3, 1);
             rows.insert(0, {2});
         },
         {2, 10, 20, 30, 1}},
        {"resized below a row asked for",
         [](RowPositions& rows) {
             // Asking for row 1 between two changes may settle the places down to there. The
             // second change is above that row, so they have to be worked out again: the tops end
             // as 0, 4, 24 and 27, the total as 67.
             rows.setHeight(2, 3);
             QCOMPARE(rows.top(1), 10);
             rows.setHeight(0, 4);
         },
         {4, 20, 3, 40}},
        {"cleared and filled",
         [](RowPositions& rows) {
             // After clear the positions must be as good as new: the next insertion is at 0, and
             // nothing of the old total of 100 remains.
             rows.clear();
             rows.insert(0, {3, 4});
         },
         {3, 4}},
    };
    for (const Case& item : cases) {
        RowPositions rows;
        rows.insert(0, {10, 20, 30, 40});
        QCOMPARE(rows.total(), 100); // every place worked out before the change
        item.change(rows);
        // A QVERIFY or QCOMPARE inside a change returns from that lambda alone. Without this check
        // the loop would go on with rows already known to be wrong.
        if (QTest::currentTestFailed())
            return;
        const QByteArray name(item.name);
        QVERIFY2(rows.count() == int(item.heights.size()), name);
        int top = 0;
        for (int row = 0; row < rows.count(); ++row) {
            const int height = item.heights[row];
            QVERIFY2(rows.height(row) == height && rows.top(row) == top, name);
            // A row owns the units from its top up to, but not including, the top of the next. In
            // the appended case row 4 begins at 100 and is 5 high, so 100 and 104 belong to it and
            // 105 to row 5.
            QVERIFY2(rows.rowAt(top) == row && rows.rowAt(top + height - 1) == row, name);
            top += height;
        }
        QVERIFY2(rows.total() == top, name);
        // One unit before the first row and the unit just past the last belong to no row. For the
        // case that removes all, the total is 0, and so rowAt(0) must already give -1.
        QVERIFY2(rows.rowAt(-1) == -1 && rows.rowAt(top) == -1, name);
    }
}

void TestMessageListView::scrollsARowToWhereItIsAsked_data() {
    QTest::addColumn<int>("hint");
    QTest::addColumn<bool>("startAtTop");
    QTest::addColumn<int>("expectedTop"); // -1: at the bottom; -2: in the middle; -3: unmoved
    QTest::newRow("to the top") << int(QAbstractItemView::PositionAtTop) << true << 0;
    QTest::newRow("to the bottom") << int(QAbstractItemView::PositionAtBottom) << true << -1;
    QTest::newRow("to the middle") << int(QAbstractItemView::PositionAtCenter) << true << -2;
    // EnsureVisible moves no further than it must. Starting at the top, the row lies below what is
    // in sight and comes in at the bottom edge. Starting at the end, it lies above and comes in at
    // the top edge.
    QTest::newRow("into sight from above")
        << int(QAbstractItemView::EnsureVisible) << true << -1;
    QTest::newRow("into sight from below")
        << int(QAbstractItemView::EnsureVisible) << false << 0;
}

void TestMessageListView::scrollsARowToWhereItIsAsked() {
    QFETCH(int, hint);
    QFETCH(bool, startAtTop);
    QFETCH(int, expectedTop);
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    model.setMessages(ChatMessageList(messages(1, 200)));
    view.setHoldsEnd(false);
    view.doItemsLayout();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(startAtTop ? 0 : bar->maximum());
    // The load-earlier row is not shown here, so message 100 is row 99. With 200 messages it is
    // far from both ends, and the scroll range cannot cut any of the requested places short.
    const QModelIndex target = model.index(model.rowOf(100));
    view.scrollTo(target, QAbstractItemView::ScrollHint(hint));
    const QRect rect = view.visualRect(target);
    const int height = view.viewport()->height();
    // The negative codes have to be told apart before the plain comparison, which takes
    // expectedTop as a real coordinate. The middle may be off by 1 because both halves are rounded
    // to whole units.
    if (expectedTop == -1)
        QCOMPARE(rect.bottom(), height - 1);
    else if (expectedTop == -2)
        QVERIFY(std::abs(rect.center().y() - height / 2) <= 1);
    else
        QCOMPARE(rect.top(), expectedTop);
    // indexAt and visualRect answer opposite questions from the same positions, and must agree
    // once the scroll has moved them.
    QCOMPARE(view.indexAt(QPoint(10, rect.center().y())), target);

    // A row in sight already stays where it is.
    const int value = bar->value();
    view.scrollTo(target, QAbstractItemView::EnsureVisible);
    QCOMPARE(bar->value(), value);
}

void TestMessageListView::firstRowHasThePaddingAbove() {
    ShownList shown(420, 640);
    auto& [model, view] = shown;
    model.setMessages(ChatMessageList(messages(10, 12)));
    view.setHoldsEnd(false);
    // From the top of the list, each row below the one before, with its gap and content.
    const auto checkRows = [&] {
        // visualRect gives viewport coordinates, so they match positions counted from the start of
        // the list only while the bar is at 0.
        view.verticalScrollBar()->setValue(0);
        const MessageDelegate& rows = view.messageDelegate();
        int top = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            // The gap is part of the row's own rectangle. Whether it is padding or spacing depends
            // on the row's number and not on its message, so a message's height changes when it
            // becomes first or stops being so.
            const int gap = row == 0 ? MessageDelegate::padding : MessageDelegate::spacing;
            const QRect rect = view.visualRect(index);
            QCOMPARE(rect.top(), top);
            QCOMPARE(rect.height(), gap + rows.layoutFor(index)->height());
            // The next row must begin on the line of pixels right after this one, with no hole and
            // no overlap.
            top = rect.bottom() + 1;
        }
    };
    view.doItemsLayout();
    checkRows();
    // The load-earlier row comes first and goes; an earlier page comes above; the first
    // message goes.
    model.setLoadEarlierShown(true);
    view.doItemsLayout();
    checkRows();
    model.setLoadEarlierShown(false);
    view.doItemsLayout();
    checkRows();
    model.setMessages(ChatMessageList(messages(1, 12)));
    view.doItemsLayout();
    checkRows();
    // Message 2 moves up from row 1 to row 0 and must take over the padding.
    model.setMessages(ChatMessageList(messages(2, 12)));
    view.doItemsLayout();
    checkRows();
}

void TestMessageListView::readersScrollWinsOverAPendingLayout_data() {
    QTest::addColumn<bool>("edit");
    QTest::newRow("rows laid out again") << false;
    QTest::newRow("a message edited") << true;
}

void TestMessageListView::readersScrollWinsOverAPendingLayout() {
    QFETCH(bool, edit);
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QList<ChatMessage> list = messages(1, 80);
    model.setMessages(ChatMessageList(list));
    view.scrollToEnd(false);
    QCOMPARE(view.distanceToEnd(), 0);

    // A layout is pending that holds the end; before it runs, the reader scrolls to the top.
    // The list still holds the end, as it does until it hears the reader left it.
    if (edit) {
        // Index 78 is message 79, the last but one. Its extra line makes the content taller above
        // the last row, so the pending layout has a real reason to move the bar.
        list[78].text += QStringLiteral("\nedited");
        model.setMessages(ChatMessageList(list));
    } else {
        view.relayoutRows();
    }
    QScrollBar* bar = view.verticalScrollBar();
    // triggerAction takes the path of a person using the bar and emits actionTriggered, which a
    // bare setValue does not.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(bar->value(), bar->minimum());
    // Several turns are run because the pending layout may itself queue more work. One turn might
    // end before the bar is pulled back to the end.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->minimum());
    QVERIFY(view.distanceToEnd() > 0);
    // The bar at its minimum is not enough by itself: the rows must also be drawn from the first
    // message on.
    QCOMPARE(topMessage(view), 1);
}

void TestMessageListView::loadEarlierRowIsAButton() {
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model.setMessages(ChatMessageList(messages(1, 3)));
    model.setLoadEarlierShown(true);
    view.doItemsLayout();
    view.verticalScrollBar()->setValue(0);
    QSignalSpy clicked(&view.messageDelegate(), &MessageDelegate::loadEarlierClicked);

    const QModelIndex first = model.index(0);
    const auto layout = view.messageDelegate().layoutFor(first);
    // The layout counts from its own content's corner. contentOrigin gives that corner in the
    // viewport, and the sum of the two is where the mouse has to go.
    const QPointF origin = view.messageDelegate().contentOrigin(first, view.visualRect(first));
    const QRectF button = layout->partRect(MessageRowLayout::Part::LoadEarlierButton);
    QVERIFY(!button.isEmpty());
    QVERIFY(nerio::test::saveScreenshots(view, u"message-list-load-earlier"_qs));
    // Beside the button nothing happens; on it, a click loads.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      (origin + QPointF(2, button.center().y())).toPoint());
    QCOMPARE(clicked.count(), 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      (origin + button.center()).toPoint());
    QCOMPARE(clicked.count(), 1);
}

void TestMessageListView::keysOpenWhatAClickOpens_data() {
    using Part = MessageRowLayout::Part;
    using Hit = MessageRowLayout::Hit;
    // The keys are pressed in order with the focus on the given message's row; the last one opens
    // something, and those before it move among the row's parts. An empty opened means that
    // nothing at all may be reported.
    QTest::addColumn<qint64>("message"); // 0: the load-earlier row
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<QString>("opened");
    // Where the ring stands before the last key (none: not looked at).
    QTest::addColumn<Hit>("ring");

    const auto ltr = Qt::LeftToRight;
    QTest::newRow("Return: the row's menu")
        << qint64(2) << QList<int>{Qt::Key_Return} << ltr << u"row 2"_qs << Hit();
    QTest::newRow("Enter: the row's menu")
        << qint64(2) << QList<int>{Qt::Key_Enter} << ltr << u"row 2"_qs << Hit();
    QTest::newRow("Space is not a click on a text")
        << qint64(2) << QList<int>{Qt::Key_Space} << ltr << QString() << Hit();
    QTest::newRow("the link") << qint64(2) << QList<int>{Qt::Key_Right, Qt::Key_Return} << ltr
                              << u"link https://example.org/a"_qs << Hit{Part::Piece, 0};
    QTest::newRow("the photo") << qint64(2)
                               << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Return} << ltr
                               << u"photo beach.png"_qs << Hit{Part::Photo, 0};
    // The index in a Hit counts the message's attachments, photos and files together: beach.png is
    // 0 and notes.pdf is 1, though it is the only file.
    QTest::newRow("the file") << qint64(2)
                              << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                                            Qt::Key_Return}
                              << ltr << u"save notes.pdf"_qs << Hit{Part::File, 1};
    // The parts form a ring with the row itself. Left from the row therefore reaches the last
    // part, which is the photo's save button, after the file.
    QTest::newRow("the save-image button, back from the row")
        << qint64(2) << QList<int>{Qt::Key_Left, Qt::Key_Return} << ltr << u"save beach.png"_qs
        << Hit{Part::SaveImage, 0};
    // Right goes from the row to the link, the photo, the file, the save button and back to the
    // row, five steps in all. One step fewer would save the picture.
    QTest::newRow("past the last part, the row again")
        << qint64(2) << QList<int>(5, Qt::Key_Right) + QList<int>{Qt::Key_Return} << ltr
        << u"row 2"_qs << Hit{Part::Row};
    QTest::newRow("right to left, Left reads on")
        << qint64(2) << QList<int>{Qt::Key_Left, Qt::Key_Return} << Qt::RightToLeft
        << u"link https://example.org/a"_qs << Hit{Part::Piece, 0};
    QTest::newRow("the place") << qint64(1) << QList<int>{Qt::Key_Right, Qt::Key_Enter} << ltr
                               << u"place 41.3"_qs << Hit{Part::LocationCard};
    QTest::newRow("Menu key: the context menu")
        << qint64(2) << QList<int>{Qt::Key_Menu} << ltr << u"menu 2"_qs << Hit();
    QTest::newRow("load earlier") << qint64(0) << QList<int>{Qt::Key_Return} << ltr
                                  << u"load earlier"_qs << Hit();
}

void TestMessageListView::keysOpenWhatAClickOpens() {
    QFETCH(qint64, message);
    QFETCH(QList<int>, keys);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(QString, opened);
    QFETCH(MessageRowLayout::Hit, ring);

    ShownList shown(520, 700);
    auto& [model, view] = shown;
    view.setLayoutDirection(direction);
    // The delegate is told the direction separately from the widget, so the test does not rely on
    // one following the other.
    view.messageDelegate().setDirection(direction);
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // The MIME type decides which part an attachment becomes: image/png is expected as a photo
    // with its save button, application/pdf as a file. The name is given in both name fields.
    const auto file = [](qint64 id, const QString& name, const QString& type) {
        return Row(QJsonObject{{u"id"_qs, id},
                               {u"original_name"_qs, name},
                               {u"name"_qs, name},
                               {u"mime_type"_qs, type}});
    };
    ChatMessage place;
    place.id = 1;
    // The text of a message can itself stand for a place: with this prefix and JSON behind it the
    // row is expected to show a location card, and a click to report the lat value 41.3.
    place.text = uR"(nrloc1:{"lat": 41.3, "lon": 69.2, "text": "here"})"_qs;
    ChatMessage mixed;
    mixed.id = 2;
    mixed.text = u"See https://example.org/a soon"_qs;
    mixed.attachments = {file(7, u"beach.png"_qs, u"image/png"_qs),
                         file(8, u"notes.pdf"_qs, u"application/pdf"_qs)};
    model.setMessages(ChatMessageList({place, mixed}));
    model.setLoadEarlierShown(true);
    view.doItemsLayout();
    // Painted before any key, as a window is before a person can press one: the rings watch how
    // the focus moves from their first paint on.
    view.viewport()->repaint();

    MessageDelegate& rows = view.messageDelegate();
    // Every signal writes to the same list, in order. Comparing the whole list then checks that
    // the right thing opened and also that nothing else did, such as the row's menu along with a
    // link.
    QStringList heard;
    connect(&rows, &MessageDelegate::rowClicked, this,
            [&](qint64 id) { heard.append(u"row %1"_qs.arg(id)); });
    connect(&view, &MessageListView::menuKeyPressed, this,
            [&](qint64 id) { heard.append(u"menu %1"_qs.arg(id)); });
    connect(&rows, &MessageDelegate::linkClicked, this,
            [&](const QUrl& url) { heard.append(u"link "_qs + url.toString()); });
    connect(&rows, &MessageDelegate::photoClicked, this,
            [&](const Row& row) { heard.append(u"photo "_qs + row.name()); });
    connect(&rows, &MessageDelegate::saveClicked, this,
            [&](const Row& row) { heard.append(u"save "_qs + row.name()); });
    connect(&rows, &MessageDelegate::locationClicked, this,
            [&](double latitude, double) { heard.append(u"place %1"_qs.arg(latitude)); });
    connect(&rows, &MessageDelegate::loadEarlierClicked, this,
            [&] { heard.append(u"load earlier"_qs); });

    // The window took the focus as it became active; the keys' focus comes as Tab brings it.
    view.clearFocus();
    view.setFocus(Qt::TabFocusReason);
    // With the load-earlier row shown, it is row 0, the place is row 1 and the mixed message row
    // 2.
    const int row = message == 0 ? 0 : model.rowOf(message);
    view.setCurrentIndex(model.index(row));
    for (const int key : keys)
        QTest::keyClick(&view, Qt::Key(key));
    QCOMPARE(heard, opened.isEmpty() ? QStringList() : QStringList{opened});
    if (ring.part == MessageRowLayout::Part::None)
        return;

    // Before the last key the ring stands around the part the keys are on, and nowhere else.
    keys.removeLast();
    // The keys already pressed left the ring on some part. Going to another row and back starts
    // over from the row as a whole; setting the same index again would change nothing. Only rows 1
    // and 2 come this far, so the other one always exists.
    view.setCurrentIndex(model.index(row == 1 ? 2 : 1));
    view.setCurrentIndex(model.index(row));
    for (const int key : keys)
        QTest::keyClick(&view, Qt::Key(key));
    const QModelIndex index = model.index(row);
    const std::shared_ptr<const MessageRowLayout> layout = rows.layoutFor(index);
    // The row as a whole is ringed across its width, the free side beside the bubble included.
    const QRectF around = ring.part == MessageRowLayout::Part::Row
                              ? QRectF(QPointF(), QSizeF(rows.contentWidth(), layout->height()))
                              : layout->partRect(ring.part, ring.index);
    // toAlignedRect rounds outwards, so the part is covered fully before it is compared with whole
    // pixels.
    const QRect part =
        around.translated(rows.contentOrigin(index, view.visualRect(index))).toAlignedRect();
    QVERIFY(!part.isEmpty());
    const QImage ringed = view.viewport()->grab().toImage();
    // The same view without focus is the picture to compare with: what remains between the two is
    // the ring.
    view.clearFocus();
    const QImage plain = view.viewport()->grab().toImage();
    const QColor accent = view.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect drawn = test::accentAddedBounds(plain, ringed, accent);
    // The ring must enclose the part and end within 6 units of it on each side. For a part 40 wide
    // the accent pixels may span 40 to 52, so a ring around a neighbour or around the whole bubble
    // fails.
    QVERIFY2(drawn.contains(part) && part.adjusted(-6, -6, 6, 6).contains(drawn),
             qPrintable(u"ring %1,%2 %3x%4 around %5,%6 %7x%8"_qs.arg(drawn.x())
                            .arg(drawn.y())
                            .arg(drawn.width())
                            .arg(drawn.height())
                            .arg(part.x())
                            .arg(part.y())
                            .arg(part.width())
                            .arg(part.height())));
    // The focus returns only for the screenshot, which should show the ring. Spaces and commas in
    // the case's name become hyphens to suit a file name, so a comma followed by a space gives
    // two.
    view.setFocus(Qt::TabFocusReason);
    QVERIFY(nerio::test::saveScreenshots(
        view,
        u"message-list-keys-"_qs +
            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').replace(u',', u'-')));
}

void TestMessageListView::linksAndMentionsOpenWhatTheyShow_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("drawn"); // the link or mention; empty: none
    QTest::addColumn<QString>("opened");

    // White space of every kind, format characters, the default ignorables that are neither,
    // the controls, and what shows nothing though Unicode does not say so.
    const QList<std::pair<const char*, char32_t>> characters{
        {"tab", 0x09},
        {"line feed", 0x0A},
        {"vertical tab", 0x0B},
        {"form feed", 0x0C},
        {"carriage return", 0x0D},
        {"next line", 0x85},
        {"no-break space", 0xA0},
        {"ogham space mark", 0x1680},
        {"en quad", 0x2000},
        {"hair space", 0x200A},
        {"line separator", 0x2028},
        {"paragraph separator", 0x2029},
        {"narrow no-break space", 0x202F},
        {"medium mathematical space", 0x205F},
        {"ideographic space", 0x3000},
        {"soft hyphen", 0xAD},
        {"Arabic letter mark", 0x061C},
        {"Mongolian vowel separator", 0x180E},
        {"zero-width space", 0x200B},
        {"zero-width non-joiner", 0x200C},
        {"zero-width joiner", 0x200D},
        {"left-to-right mark", 0x200E},
        {"right-to-left mark", 0x200F},
        {"right-to-left embedding", 0x202B},
        {"right-to-left override", 0x202E},
        {"word joiner", 0x2060},
        {"invisible separator", 0x2063},
        {"right-to-left isolate", 0x2067},
        {"pop directional isolate", 0x2069},
        {"byte order mark", 0xFEFF},
        {"interlinear annotation anchor", 0xFFF9},
        {"shorthand format letter overlap", 0x1BCA0},
        {"musical symbol begin beam", 0x1D173},
        {"language tag", 0xE0001},
        {"tag letter", 0xE0041},
        {"combining grapheme joiner", 0x034F},
        {"Hangul filler", 0x3164},
        {"halfwidth Hangul filler", 0xFFA0},
        {"Khmer inherent vowel", 0x17B4},
        {"Mongolian free variation selector", 0x180B},
        {"variation selector", 0xFE0F},
        {"variation selector supplement", 0xE0100},
        {"unassigned ignorable", 0x2065},
        {"null", 0x00},
        {"escape", 0x1B},
        {"delete", 0x7F},
        {"C1 control", 0x9B},
        {"Braille blank", 0x2800},
    };
    for (const auto& [name, c] : characters) {
        // Code points above 0xFFFF become two QChars, and 0x00 is kept as a character because the
        // view carries its length and does not stop at a null.
        const QString character = QStringView(QChar::fromUcs4(c)).toString();
        // In a URL the text before an @ is the user part and the text after it the host. A link
        // that ran on past the character would therefore open the second host and not the one it
        // starts with.
        QTest::addRow("link, %s", name)
            << u"https://good.example"_qs + character + u"@evil.example/"_qs
            << u"https://good.example"_qs << u"link https://good.example"_qs;
        QTest::addRow("mention, %s", name)
            << u"@ali"_qs + character + u"ce"_qs << u"@ali"_qs << u"mention ali"_qs;
    }
    // Here no hidden character comes between, so the whole address is one link, and what is drawn
    // is exactly what opens.
    QTest::newRow("link with its user part in sight")
        << u"https://good.example@evil.example/"_qs << u"https://good.example@evil.example/"_qs
        << u"link https://good.example@evil.example/"_qs;
    // The combining accent belongs to the letter before it. The mention stops before the e and not
    // between the e and its accent, so no letter is drawn half in link colour.
    QTest::newRow("mention, accent on its last letter")
        << u"@alice\u0301"_qs << u"@alic"_qs << u"mention alic"_qs;
    // Cut at the zero-width space, the name would be the two letters al, and nothing becomes a
    // mention. The three letters of ali in the rows above are enough.
    QTest::newRow("mention too short to be a name") << u"@al\u200Bice"_qs << QString() << QString();
}

void TestMessageListView::linksAndMentionsOpenWhatTheyShow() {
    QFETCH(QString, text);
    QFETCH(QString, drawn);
    QFETCH(QString, opened);
    OneMessage shown(text);
    MessageListView& view = shown.view;
    QVERIFY(QTest::qWaitForWindowActive(&view));
    MessageDelegate& rows = view.messageDelegate();
    QStringList heard;
    connect(&rows, &MessageDelegate::rowClicked, this,
            [&](qint64 id) { heard.append(u"row %1"_qs.arg(id)); });
    connect(&rows, &MessageDelegate::linkClicked, this,
            [&](const QUrl& url) { heard.append(u"link "_qs + url.toString()); });
    connect(&rows, &MessageDelegate::mentionClicked, this,
            [&](const QString& name) { heard.append(u"mention "_qs + name); });

    const QModelIndex index = shown.model.index(0);
    const std::shared_ptr<const MessageRowLayout> layout = rows.layoutFor(index);
    const QPointF origin = rows.contentOrigin(index, view.visualRect(index));
    const QList<MessageRowLayout::Hit> controls = layout->controls();
    // Text without a link or mention has no part for the keys to stop at, so there is nothing to
    // paint or open either.
    if (drawn.isEmpty()) {
        QVERIFY(controls.isEmpty());
        return;
    }
    // Exactly one control is expected. The rest of the text, after the character, must not become
    // a second link or mention.
    QCOMPARE(controls, (QList<MessageRowLayout::Hit>{{MessageRowLayout::Part::Piece, 0}}));
    QCOMPARE(layout->text()->pieces().at(0).text, drawn);
    const QRectF part = layout->partRect(MessageRowLayout::Part::Piece, 0).translated(origin);

    // Drawn in the link colour: that text, and nothing after it.
    view.clearFocus();
    const QImage painted = view.viewport()->grab().toImage();
    QRect blue;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QColor pixel = painted.pixelColor(x, y);
            // Hues from 190 to 250 are the blues, and the saturation limit leaves out grey and
            // black edges. Uniting the single pixels gives the smallest rectangle around all of
            // them.
            if (pixel.hsvSaturation() > 90 && pixel.hsvHue() >= 190 && pixel.hsvHue() <= 250)
                blue |= QRect(x, y, 1, 1);
        }
    }
    // Two conditions for two mistakes: blue beyond the part means that text after the link is
    // coloured, and blue more than 4 units narrower than the part means that some of the link is
    // not. With no blue at all the width is 0 and the second fails.
    QVERIFY2(part.adjusted(-1, -1, 1, 1).contains(QRectF(blue)) &&
                 blue.width() >= part.width() - 4,
             qPrintable(u"blue %1..%2 in %3..%4"_qs.arg(blue.left())
                            .arg(blue.right())
                            .arg(part.left())
                            .arg(part.right())));

    // Return opens it, as a click on it does; a click beside it opens the row's menu.
    view.setFocus(Qt::TabFocusReason);
    view.setCurrentIndex(index);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Return);
    // The click goes to the middle of the same part the keys opened, so both ways must report the
    // same target. The next click, 6 units past its right edge, must reach the row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, part.center().toPoint());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(int(part.right()) + 6, int(part.center().y())));
    QCOMPARE(heard, (QStringList{opened, opened, u"row 1"_qs}));
}

void TestMessageListView::wrappedLinkIsRingedOnEachLine() {
    // The link is 121 characters long, 21 for the address and 5 times 20 after it, with no space
    // to break at. In a list 420 wide it cannot fit on one or two lines.
    const QString link = u"https://good.example/"_qs + u"0123456789abcdefghij"_qs.repeated(5);
    OneMessage shown(u"Read "_qs + link + u" now"_qs);
    MessageListView& view = shown.view;
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // The first paint has to come before the focus moves, as in keysOpenWhatAClickOpens.
    view.viewport()->repaint();
    MessageDelegate& rows = view.messageDelegate();
    QStringList heard;
    connect(&rows, &MessageDelegate::linkClicked, this,
            [&](const QUrl& url) { heard.append(url.toString()); });

    const QModelIndex index = shown.model.index(0);
    view.clearFocus();
    view.setFocus(Qt::TabFocusReason);
    view.setCurrentIndex(index);
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(rows.keyPart(), (MessageRowLayout::Hit{MessageRowLayout::Part::Piece, 0}));
    const QPointF origin = rows.contentOrigin(index, view.visualRect(index));
    // partRects gives one rectangle for each line. A single rectangle around the whole link would
    // also take in the words before and after it.
    QList<QRectF> lines = rows.layoutFor(index)->partRects(MessageRowLayout::Part::Piece, 0);
    QVERIFY2(lines.size() >= 3, qPrintable(QString::number(lines.size())));
    for (QRectF& line : lines)
        line.translate(origin);

    const QImage ringed = view.viewport()->grab().toImage();
    view.clearFocus();
    const QImage plain = view.viewport()->grab().toImage();
    const QColor accent = view.palette().color(QPalette::Active, QPalette::Highlight);
    // The pixels themselves are needed here and not just their bounds: the bounds would be the
    // same for one big frame around all the lines.
    const QList<QPoint> ring = test::accentPixels(plain, ringed, accent);
    // Every line of the link has its ring on all four sides, and the rings stand only there.
    const auto near = [&ring](const QRectF& area) {
        return std::any_of(ring.cbegin(), ring.cend(),
                           [&area](QPoint pixel) { return area.contains(QPointF(pixel)); });
    };
    for (const QRectF& line : lines) {
        // The ring is expected about 3 units outside the text. Small probes then look at the
        // middle of each side: for a line from 100 to 300 the box runs from 97 to 303, the left
        // probe from 96 to 99 and the right one from 301 to 304.
        const QRectF box = line.adjusted(-3, -3, 3, 3);
        const QString at = u"line at %1,%2 %3x%4"_qs.arg(line.x())
                               .arg(line.y())
                               .arg(line.width())
                               .arg(line.height());
        QVERIFY2(near(QRectF(box.left() - 1, box.center().y() - 2, 3, 4)), qPrintable(at));
        QVERIFY2(near(QRectF(box.right() - 2, box.center().y() - 2, 3, 4)), qPrintable(at));
        QVERIFY2(near(QRectF(box.center().x() - 2, box.top() - 1, 4, 3)), qPrintable(at));
        QVERIFY2(near(QRectF(box.center().x() - 2, box.bottom() - 2, 4, 3)), qPrintable(at));
    }
    // The converse of the probes: every ring pixel lies within 5 units of some line, so nothing is
    // drawn around the free space beside a short last line.
    for (const QPoint& pixel : ring) {
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                             [&pixel](const QRectF& line) {
                                 return line.adjusted(-5, -5, 5, 5).contains(QPointF(pixel));
                             }),
                 qPrintable(u"ring at %1,%2"_qs.arg(pixel.x()).arg(pixel.y())));
    }
    view.setFocus(Qt::TabFocusReason);
    QVERIFY(nerio::test::saveScreenshots(view, u"message-link-wrapped-ring"_qs));

    // Each of its lines opens the whole link, as Return does.
    for (const QRectF& line : lines)
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, line.center().toPoint());
    // The focus has left and come back since Right was pressed, and the lines have been clicked.
    // Return must still find the keys on the link; with three lines the list then holds the same
    // address four times.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(heard, QStringList(lines.size() + 1, link));
}

void TestMessageListView::assistiveTechnologyReadsTheMessages() {
    ShownList shown(420, 320);
    auto& [model, view] = shown;
    model.setMessages(ChatMessageList(messages(1, 3)));
    view.doItemsLayout();
    // A list of the messages' texts, each where its row is.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 3);
    QAccessibleInterface* second = list->child(1);
    QVERIFY(second);
    QCOMPARE(second->text(QAccessible::Name), model.messageAt(1)->text);
    const QRect row = view.visualRect(model.index(1));
    // Assistive technology works in screen coordinates, while visualRect counts from the viewport.
    // Only the corner has to be mapped, as the size is the same in both.
    QCOMPARE(second->rect(), QRect(view.viewport()->mapToGlobal(row.topLeft()), row.size()));
}

void TestMessageListView::observerNearBottomRule_data() {
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("near");
    QTest::newRow("at the end") << 1000 << 0 << true;
    // The limit belongs to the near side. The bar's maximum is 800, so 80 above the end is value
    // 720 and still near, while 719 is not.
    QTest::newRow("80 above the end") << 1000 << 80 << true;
    QTest::newRow("81 above the end") << 1000 << 81 << false;
    QTest::newRow("far up") << 1000 << 800 << false;
    QTest::newRow("shorter than the view") << 50 << 0 << true;
}

void TestMessageListView::observerNearBottomRule() {
    QFETCH(int, contentHeight);
    QFETCH(int, distance);
    QFETCH(bool, near);
    Scroller scroller(contentHeight);
    // The scroll happens before the observer exists, so the one report expected can only come from
    // attaching and not from a change of the bar.
    scroller.scrollToDistance(distance);
    QList<bool> reports;
    ChatScrollObserver observer([&reports](bool value) { reports.append(value); });
    observer.attach(&scroller.area);
    // Reported on attaching, one turn later.
    QVERIFY(reports.isEmpty());
    QTRY_COMPARE(reports, QList<bool>{near});
}

void TestMessageListView::observerReportsScrollsNotGrowth() {
    Scroller scroller(1000);
    scroller.scrollToDistance(0);
    QList<bool> reports;
    ChatScrollObserver observer([&reports](bool value) { reports.append(value); });
    observer.attach(&scroller.area);
    QTRY_COMPARE(reports, QList<bool>{true});

    // Content growing below leaves the visible part where it was: no report.
    scroller.content.setFixedSize(100, 1400);
    QTest::qWait(20);
    QCOMPARE(reports, QList<bool>{true});

    // Scrolling and resizing the visible area report, equal values included.
    scroller.scrollToDistance(300);
    QTRY_COMPARE(reports, (QList<bool>{true, false}));
    // Twenty units less in height raise the maximum from 1200 to 1220 at value 900, so the
    // distance goes from 300 to 320. The answer is false again, and it must be reported although
    // it is the same.
    scroller.area.resize(150, 180);
    QTRY_COMPARE(reports, (QList<bool>{true, false, false}));

    // Attaching again to the same area changes nothing.
    observer.attach(&scroller.area);
    // If attaching to the same area started afresh, it would bring the first report again and the
    // count would be 4.
    QTest::qWait(20);
    QCOMPARE(reports.size(), 3);
}

void TestMessageListView::observerDropsStaleReports() {
    Scroller scroller(1000);
    QList<bool> first;
    QList<bool> second;
    ChatScrollObserver observer([&first](bool value) { first.append(value); });
    observer.attach(&scroller.area);
    // The bar is at 0 after attaching, so a first report does come. It has to be out before the
    // receiver is changed, or it might go to the new one.
    QTRY_COMPARE(first.size(), 1);

    // A new receiver gets the later reports only.
    observer.setOnChange([&second](bool value) { second.append(value); });
    scroller.scrollToDistance(0);
    QTRY_COMPARE(second, QList<bool>{true});
    QCOMPARE(first.size(), 1);

    // Two changes within one turn: only the newer place is told, so a report computed before
    // the reader scrolled away can never bring following back.
    scroller.scrollToDistance(500);
    scroller.scrollToDistance(0);
    scroller.scrollToDistance(600);
    QTRY_COMPARE(second, (QList<bool>{true, false}));
    // The wait gives a report that should not exist the time to arrive. The comparison just before
    // it succeeds as soon as the expected values are there and cannot notice a later one.
    QTest::qWait(20);
    QCOMPARE(second, (QList<bool>{true, false}));

    // A change just before detaching is never reported.
    scroller.scrollToDistance(0);
    // The scroll to the end has queued a report of true. detach has to cancel that as well as stop
    // listening, and the scroll after it checks the second half.
    observer.detach();
    QTest::qWait(20);
    QCOMPARE(second, (QList<bool>{true, false}));
    scroller.scrollToDistance(500);
    QTest::qWait(20);
    QCOMPARE(second, (QList<bool>{true, false}));
}

void TestMessageListView::emojiInABubbleKeepsItsColour() {
    // Hearts and suns that plain text fonts also draw, in black and white.
    const char32_t emoji[] = {0x2764, 0xFE0F, 0x2600, 0xFE0F};
    OneMessage shown(u"Done "_qs + QString::fromUcs4(emoji, 4));
    MessageListView& view = shown.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The bubble of another person is grey with dark text: only the emoji bring colour.
    const QModelIndex row = shown.model.index(0);
    // Only pixels inside the bubble are looked at, so colour elsewhere in the row cannot make up
    // for emoji drawn in black and white.
    const QRectF bubble = view.messageDelegate().layoutFor(row)->bubble().translated(
        view.messageDelegate().contentOrigin(row, view.visualRect(row)));
    const QImage painted = view.viewport()->grab().toImage();
    int colourful = 0;
    for (int y = int(bubble.top()); y < int(bubble.bottom()); ++y) {
        for (int x = int(bubble.left()); x < int(bubble.right()); ++x) {
            const QColor pixel = painted.pixelColor(x, y);
            // Saturation alone is not enough, as very dark pixels can have a high one: red 2 with
            // no green or blue is fully saturated. The lower limit on value leaves out such edges
            // of the dark text.
            if (pixel.hsvSaturation() > 120 && pixel.value() > 80)
                ++colourful;
        }
    }
    // The screenshot is taken before the count is checked, so the picture is there to look at when
    // the check fails.
    QVERIFY(nerio::test::saveScreenshots(view, u"message-emoji-bubble"_qs));
    QVERIFY2(colourful > 40, qPrintable(QString::number(colourful)));
}

// QTEST_MAIN supplies the QApplication that the widgets need. The include after it is required
// because a class with Q_OBJECT is defined in a .cpp file, and its generated code has to be
// compiled together with it.
QTEST_MAIN(TestMessageListView)
#include "test_message_list_view.moc"
