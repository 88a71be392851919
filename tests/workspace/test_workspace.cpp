// The workspace against the development server over real TLS: the rail and the section
// panels, the compact layout, the conversation list with its archive, and a conversation
// from another account arriving by a poll.

#include "app/main_window.h"
#include "app/root_view.h"
#include "controls/avatar.h"
#include "controls/empty_panel.h"
#include "controls/search_input.h"
#include "controls/symbol_view.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/composer_bubble.h"
#include "conversation/draft_edit.h"
#include "conversation/emoji_panel.h"
#include "conversation/message_list.h"
#include "conversation/message_list_view.h"
#include "panels/contacts_view.h"
#include "panels/search_view.h"
#include "tests/app/shell_harness.h"
#include "tests/store/devserver_accounts.h"
#include "tests/support/dev_server.h"
#include "tests/support/screen_fakes.h"
#include "tests/support/screenshots.h"
#include "tests/support/x11_keys.h"
#include "workspace/chat_workspace.h"
#include "workspace/conversation_delegate.h"
#include "workspace/conversation_list.h"
#include "workspace/conversation_list_state.h"
#include "workspace/navigation_rail.h"
#include "workspace/workspace_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

namespace {

// A group of `harness`'s account with `members`, created on the server; 0 when refused.
qint64 groupWith(const StoreHarness& harness, const QList<qint64>& members, const QString& title) {
    API api(harness.serverBase);
    // A client of its own that borrows the session token, so the request does not go through the
    // store. The tests call refresh() before they expect the group in a store's list.
    api.setToken(harness.store->sessionToken());
    const auto created = outcome(api.request(
        endpoints::conversationsCreate(endpoints::ConversationType::Group, title, members)));
    return created.failed() ? 0 : created.value->integer(u"conversation_id");
}

// Waits for one refresh of the conversations to end. A failed check here returns from this helper
// only, so the calling test still runs its next line.
void refresh(StoreHarness& harness) {
    const std::optional<QString> failure = finish(harness.store->refreshConversations());
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

// Dereferences the chat workspace unchecked, so the view must be showing the Chats section. After
// a visit to another section the tests call it again instead of using an older reference, since
// the panel is made anew.
ConversationList& listOf(WorkspaceView& view) {
    return *view.chatWorkspace()->list();
}

// The list index of `conversation` as shown, invalid when it is filtered out.
QModelIndex shownIndex(WorkspaceView& view, qint64 conversation) {
    ConversationListState& state = view.conversations();
    // The row is found in the source model and mapped through the filter. The result is thus an
    // index of the list view's own model, fit for visualRect() and setCurrentIndex().
    return state.filter().mapFromSource(state.model().index(state.model().rowOf(conversation)));
}

// Matches the title exactly, and gives nullptr when no section button has it. The account picture
// is reached through accountButton() instead.
RailButton* railButton(WorkspaceView& view, const QString& title) {
    for (RailButton* button : view.rail()->sectionButtons()) {
        if (button->title() == title)
            return button;
    }
    return nullptr;
}

// Returns a list, not one title, so that a test can tell a single lit button from several, and
// from none, as with a section value the rail does not know.
QStringList checkedRailButtons(WorkspaceView& view) {
    QStringList titles;
    for (RailButton* button : view.rail()->sectionButtons()) {
        if (button->isChecked())
            titles.append(button->title());
    }
    return titles;
}

// Takes the pattern by value because replace() changes it in place. Every "%k" is filled in: with
// a key K, "%k,,%k" becomes "K,,K" and "0:1,%k" becomes "0:1,K".
QString withKeys(QString pattern, qint64 user, qint64 conversation) {
    return pattern.replace(u"%k"_qs, archiveKey(user, conversation));
}

} // namespace

// One server and two signed-in accounts serve the whole class. Most tests build a fresh view or
// window on Alice's store, and section, selection, draft and archive live on in that store and its
// settings from one test to the next. A test therefore sets what it depends on at its start and
// puts back what it changed. The tests that count many rows or provoke a server fault sign in
// accounts of their own.
class TestWorkspace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void breakpoint();
    void sectionsAndRail();
    void compactConversation();
    void archiveThroughMenu_data();
    void archiveThroughMenu();
    void menuKeyAsX11SendsIt_data();
    void menuKeyAsX11SendsIt();
    void newConversationArrivesByPoll();
    void failedNameIsAskedAgainLater();
    void focusGoesWhereThePersonTypesNext_data();
    void focusGoesWhereThePersonTypesNext();
    void tabVisitsEveryControlBothWays_data();
    void tabVisitsEveryControlBothWays();
    void archivingTheLastRowByKeysKeepsTheFocusInSight_data();
    void archivingTheLastRowByKeysKeepsTheFocusInSight();
    void arrowsKeepTheFocusOnTheRail_data();
    void arrowsKeepTheFocusOnTheRail();

private:
    // Declared before the harnesses, so it is destroyed after them: members go in reverse order,
    // and the clients are gone before their server.
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<StoreHarness> m_alice;
    std::unique_ptr<StoreHarness> m_bob;
    // The direct conversation of Alice and Bob, and below it the group "Weekend plans" with the
    // same two members. Both ids are set once in initTestCase() and are above 0 from then on.
    qint64 m_chat = 0;
    qint64 m_group = 0;
};

void TestWorkspace::initTestCase() {
    // Comes before anything that shows text, as the tests compare English labels such as "Back to
    // chats".
    testSettings().setLanguage(u"en"_qs);
    m_server = std::make_unique<DevServer>(u"127.0.0.116"_qs);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Set once the server has started and before the first harness exists, so that the path of the
    // server's authority is in the environment when the clients first connect over TLS.
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());

    m_alice = std::make_unique<StoreHarness>(m_server->baseUrl());
    m_bob = std::make_unique<StoreHarness>(m_server->baseUrl());
    signIn(*m_alice, u"wsalice"_qs, true);
    signIn(*m_bob, u"wsbob"_qs, true);
    m_chat = conversationWith(*m_alice, *m_bob);
    QVERIFY(m_chat > 0);
    m_group = groupWith(*m_alice, {m_bob->store->user()->id()}, u"Weekend plans"_qs);
    QVERIFY(m_group > 0);
    refresh(*m_alice);
    // Exactly two matters beyond this function: archivingTheLastRowByKeysKeepsTheFocusInSight()
    // archives one of them and counts on a single row being left. A further conversation in
    // Alice's account would break it.
    QCOMPARE(m_alice->store->conversations().size(), 2);
}

void TestWorkspace::cleanupTestCase() {
    // The harnesses go first, while the server is still there for them; `m_server` itself lives
    // until the test object is destroyed.
    m_alice.reset();
    m_bob.reset();
}

void TestWorkspace::breakpoint() {
    Store& store = *m_alice->store;
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.isCompact());
    QCOMPARE(view.rail()->width(), NavigationRail::wideWidth);
    QCOMPARE(listOf(view).width(), ConversationList::wideWidth);

    // 760 is the narrowest wide layout and 759 the widest compact one. The width 760 is tried both
    // coming down from 900 and coming up from 759, so the limit has to be the same in both
    // directions.
    view.resize(760, 640);
    QVERIFY(!view.isCompact());
    view.resize(759, 640);
    QVERIFY(view.isCompact());
    QCOMPARE(view.rail()->width(), NavigationRail::compactWidth);
    QVERIFY(view.chatWorkspace()->isCompact());
    view.resize(760, 640);
    QVERIFY(!view.isCompact());

    // Narrowing with a conversation open closes it; widening does not bring it back.
    QVERIFY(store.choose(m_chat));
    // A QPointer becomes null when its widget is destroyed. This lets the test tell a conversation
    // view that is gone from one that is merely hidden.
    QPointer<QWidget> conversation = view.chatWorkspace()->conversationView();
    QVERIFY(conversation && conversation->isVisible());
    view.resize(700, 640);
    // The selection has to be gone as soon as resize() returns, while the widget may be destroyed
    // later by the event loop, hence the waiting check after it.
    QCOMPARE(store.selected(), std::nullopt);
    QTRY_VERIFY(!conversation);
    QVERIFY(listOf(view).isVisible());
    QVERIFY(view.rail()->isVisible());
    view.resize(900, 640);
    QCOMPARE(store.selected(), std::nullopt);
    QVERIFY(!view.chatWorkspace()->conversationView());
    QVERIFY(view.chatWorkspace()->emptyPanel()->isVisible());
}

void TestWorkspace::sectionsAndRail() {
    Store& store = *m_alice->store;
    store.setSection(u"Chats"_qs);
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    view.resize(1000, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(checkedRailButtons(view), QStringList{u"Chats"_qs});

    // The account button shows the initial of the user's name and opens the settings.
    QCOMPARE(view.rail()->accountAvatar()->name(), u"wsalice"_qs);
    // With no picture address the avatar has only the name to draw from, which is the case meant
    // here.
    QVERIFY(!view.rail()->accountAvatar()->url());
    QTest::mouseClick(view.rail()->accountButton(), Qt::LeftButton);
    QCOMPARE(store.section(), u"Settings"_qs);
    QCOMPARE(view.panelKind(), SectionPanel::Settings);
    QCOMPARE(checkedRailButtons(view), QStringList{u"Settings"_qs});

    // A value outside the table shows the settings with no button lit.
    store.setSection(u"chats"_qs);
    // The section value is compared with its case: "chats" is not "Chats", so it falls to the
    // settings panel like any unknown value.
    QCOMPARE(view.panelKind(), SectionPanel::Settings);
    QVERIFY(checkedRailButtons(view).isEmpty());

    // The open conversation stays open across sections, and the panel is only made again
    // when its kind changes.
    QTest::mouseClick(railButton(view, u"Chats"_qs), Qt::LeftButton);
    QCOMPARE(store.section(), u"Chats"_qs);
    QVERIFY(store.choose(m_chat));
    // Both are QPointers because identity is the point of the checks below. A plain pointer could
    // equal a new widget made at the address of a deleted one; a QPointer would be null by then
    // and the comparison would fail.
    QPointer<QWidget> panel = view.sectionPanel();
    QPointer<QWidget> conversation = view.chatWorkspace()->conversationView();
    QVERIFY(conversation);
    store.setSection(u"Chats"_qs);
    QCOMPARE(view.sectionPanel(), panel.data());
    QCOMPARE(view.chatWorkspace()->conversationView(), conversation.data());
    // Choosing another conversation keeps the view; it follows the store.
    QVERIFY(store.choose(m_group));
    QCOMPARE(view.chatWorkspace()->conversationView(), conversation.data());

    QTest::mouseClick(railButton(view, u"Calls"_qs), Qt::LeftButton);
    QCOMPARE(view.panelKind(), SectionPanel::Calls);
    // The selection belongs to the store, not to the panel. It outlives the Chats panel, whose
    // destruction is awaited next, and is the reason a conversation view is there again after the
    // return to Chats.
    QCOMPARE(store.selected(), std::optional<qint64>(m_group));
    QTRY_VERIFY(!panel);
    QVERIFY(view.sectionPanel() && view.sectionPanel()->isVisible());
    QVERIFY(saveScreenshots(view, u"workspace-section-panel"_qs));
    QTest::mouseClick(railButton(view, u"Chats"_qs), Qt::LeftButton);
    QVERIFY(view.chatWorkspace());
    QVERIFY(view.chatWorkspace()->conversationView());

    // The new-conversation button leads to the contacts.
    QTest::mouseClick(listOf(view).newConversationButton(), Qt::LeftButton);
    QCOMPARE(store.section(), u"Contacts"_qs);
    QCOMPARE(view.panelKind(), SectionPanel::Contacts);

    // Tooltips speak the interface language; the values written stay English.
    testSettings().setLanguage(u"de"_qs);
    // This second rail is made while the language is German, and the language is put back at once.
    // Its tooltip is still German afterwards, so the text was fixed when the rail was made, while
    // a click writes the section as the English "Contacts".
    NavigationRail rail(store);
    testSettings().setLanguage(u"en"_qs);
    RailButton* contacts = rail.sectionButtons().at(1);
    QCOMPARE(contacts->toolTip(), u"Kontakte"_qs);
    store.setSection(u"Chats"_qs);
    contacts->click();
    QCOMPARE(store.section(), u"Contacts"_qs);
    store.setSection(u"Chats"_qs);
    // The store is shared, so the next test finds the Chats section with no conversation open.
    store.setSelected(std::nullopt);
}

void TestWorkspace::compactConversation() {
    Store& store = *m_alice->store;
    store.setSection(u"Chats"_qs);
    store.setSelected(std::nullopt);
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    view.resize(600, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isCompact());
    ConversationList& list = listOf(view);
    QVERIFY(list.isVisible());
    // The list fills what the compact rail leaves of the 600 pixels, less one. The width is waited
    // for, since the layout may settle only when events are handled.
    QTRY_COMPARE(list.width(), 600 - NavigationRail::compactWidth - 1);
    QVERIFY(!view.chatWorkspace()->emptyPanel()->isVisible());
    QVERIFY(saveScreenshots(view, u"workspace-compact-list"_qs));

    // A click on a row shows the conversation alone, without the rail.
    const QModelIndex chat = shownIndex(view, m_chat);
    QVERIFY(chat.isValid());
    // The click goes to the viewport, because visualRect() gives viewport coordinates and item
    // views take their mouse events there.
    QTest::mouseClick(list.listView()->viewport(), Qt::LeftButton, {},
                      list.listView()->visualRect(chat).center());
    QCOMPARE(store.selected(), std::optional<qint64>(m_chat));
    QVERIFY(!view.rail()->isVisible());
    QVERIFY(!list.isVisible());
    auto* conversation = view.chatWorkspace()->conversationView();
    QVERIFY(conversation && conversation->isVisible());
    QTRY_COMPARE(conversation->width(), 600);
    QVERIFY(view.chatWorkspace()->isCompact());
    QVERIFY(saveScreenshots(view, u"workspace-compact-conversation"_qs));

    // Another section from outside brings the rail back; "Chats" hides it again.
    store.setSection(u"Contacts"_qs);
    // The section decides as well as the selection: the rail is hidden only while an open
    // conversation is what the compact view shows. The store still has `m_chat` selected here,
    // which is why "Chats" hides the rail again without a new choice.
    QVERIFY(view.rail()->isVisible());
    QCOMPARE(view.panelKind(), SectionPanel::Contacts);
    store.setSection(u"Chats"_qs);
    QVERIFY(!view.rail()->isVisible());
    QVERIFY(view.chatWorkspace()->conversationView());
    QVERIFY(view.chatWorkspace()->conversationView()->isVisible());

    // Closing it (the conversation's back control) shows the list and the rail.
    store.setSelected(std::nullopt);
    QCOMPARE(store.selected(), std::nullopt);
    QVERIFY(view.rail()->isVisible());
    // The list is asked for anew: the visit to Contacts replaced the panel that the earlier `list`
    // reference belonged to.
    QVERIFY(listOf(view).isVisible());

    // Widening shows both columns with the selection kept.
    QVERIFY(store.choose(m_chat));
    // The two directions differ. Widening from compact keeps the selection, whereas breakpoint()
    // shows that narrowing with a conversation open drops it.
    view.resize(900, 640);
    QCOMPARE(store.selected(), std::optional<qint64>(m_chat));
    QVERIFY(view.rail()->isVisible());
    QVERIFY(listOf(view).isVisible());
    QVERIFY(!view.chatWorkspace()->isCompact());
    QVERIFY(view.chatWorkspace()->conversationView()->isVisible());
    store.setSelected(std::nullopt);
}

void TestWorkspace::archiveThroughMenu_data() {
    // The stored value is a comma-separated list of archive keys, one for each pair of user and
    // conversation. "0:1" plays the key of some other account, which must come through each change
    // unharmed.
    QTest::addColumn<QString>("stored"); // "%k": the key of the conversation for the user
    QTest::addColumn<bool>("archiveOpen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("opening"); // the menu: at a point, or by a key on the row

    QTest::newRow("first archive") << "" << false << "%k"
                                   << "point";
    // Traced: ",0:1,,0:1," holds two equal keys and several empty entries. The empty ones are
    // dropped and the repeat is merged, which leaves "0:1"; the new key is then added at the end,
    // giving "0:1,%k".
    QTest::newRow("damaged value is normalised, other accounts kept")
        << ",0:1,,0:1," << false << "0:1,%k"
        << "point";
    // Entries are compared exactly and not trimmed. " %k" is another entry than "%k", so the
    // conversation counts as not archived, and archiving it keeps the odd entry and adds the real
    // key after it.
    QTest::newRow("a key with a space does not count") << " %k" << false << " %k,%k"
                                                       << "point";
    QTest::newRow("unarchive") << "0:1,%k" << true << "0:1"
                               << "point";
    // Unarchiving has to remove every copy of the key. If one were left, the conversation would
    // stay in the archive after the person took it out.
    QTest::newRow("unarchive removes repeats") << "%k,,%k" << true << ""
                                               << "point";
    QTest::newRow("archive by the Menu key") << "" << false << "%k"
                                             << "Menu";
    QTest::newRow("unarchive by Shift+F10") << "%k" << true << ""
                                            << "Shift+F10";
    QTest::newRow("archive by the Menu key, right to left") << "" << false << "%k"
                                                            << "Menu, right to left";
}

void TestWorkspace::archiveThroughMenu() {
    QFETCH(QString, stored);
    QFETCH(bool, archiveOpen);
    QFETCH(QString, written);
    QFETCH(QString, opening);

    Store& store = *m_alice->store;
    const qint64 me = store.user()->id();
    store.setSection(u"Chats"_qs);
    // Stored before the view is made, so the list is filtered by this value from its first
    // showing.
    m_alice->settings.setArchivedChats(withKeys(stored, me, m_chat));
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    // `opening` carries two facts: how the menu is opened, and, by its ending, the layout
    // direction. "Menu, right to left" therefore presses the Menu key in a mirrored view.
    const bool rightToLeft = opening.endsWith(u"right to left");
    view.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ConversationList& list = listOf(view);

    if (archiveOpen) {
        // The switch closes the open conversation.
        QVERIFY(store.choose(m_group));
        // The conversation under test is archived in these rows, so it has a row in the list only
        // once the switch shows the archive.
        QTest::mouseClick(list.archiveSwitch(), Qt::LeftButton);
        QCOMPARE(store.selected(), std::nullopt);
        QCOMPARE(list.archiveSwitch()->text(), u"Back to chats"_qs);
    } else {
        QCOMPARE(list.archiveSwitch()->text(), u"Archived chats"_qs);
    }
    // Chosen after the switch, which would have cleared the selection. It must be selected now for
    // the later check that archiving closes it to mean anything.
    QVERIFY(store.choose(m_chat));
    const QModelIndex row = shownIndex(view, m_chat);
    QVERIFY(row.isValid());
    QVERIFY(row.data(ConversationListModel::SelectedRole).toBool());

    // A QPointer again, so that the end of the test can wait for the closed menu to be destroyed
    // and not just hidden.
    QPointer<QMenu> menu;
    if (opening == u"point") {
        menu = list.openContextMenu(list.listView()->visualRect(row).center());
    } else {
        QListView& rows = *list.listView();
        rows.setFocus(Qt::TabFocusReason);
        // The menu keys have no point to open at; they act on the current row, which is therefore
        // set by hand.
        rows.setCurrentIndex(row);
        if (opening.startsWith(u"Menu"))
            QTest::keyClick(&rows, Qt::Key_Menu);
        else
            QTest::keyClick(&rows, Qt::Key_F10, Qt::ShiftModifier);
        // A key press returns no menu, unlike openContextMenu(), so the open popup is looked up. A
        // null here means that the key opened nothing.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // At the row.
        const QRect shown = rows.visualRect(row).translated(rows.viewport()->mapToGlobal(QPoint()));
        // A menu's position is in screen coordinates, so the row's rectangle was first moved by
        // the viewport's origin on the screen.
        QVERIFY(shown.contains(menu->pos()));
        // From the row's middle, reading away from it as the row reads.
        QTRY_VERIFY(menu->isVisible());
        // Left to right, the menu's left edge stands exactly at the row's middle. Right to left,
        // the menu has to lie wholly to the left of it, so its right edge is tested instead and
        // may fall short of the middle.
        if (rightToLeft)
            QVERIFY2(menu->geometry().right() <= shown.center().x(),
                     qPrintable(u"%1 > %2"_qs.arg(menu->geometry().right()).arg(shown.center().x())));
        else
            QCOMPARE(menu->pos().x(), shown.center().x());
    }
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), archiveOpen ? u"Unarchive"_qs : u"Archive"_qs);
    // trigger() runs the action as a click would but leaves the menu open, so the menu is closed
    // by hand.
    menu->actions().first()->trigger();
    menu->close();

    // The conversation closes and moves to the other view.
    QCOMPARE(m_alice->settings.archivedChats(), withKeys(written, me, m_chat));
    QCOMPARE(store.selected(), std::nullopt);
    QVERIFY(!shownIndex(view, m_chat).isValid());
    // One click serves both kinds of row: it opens the archive after archiving and returns to the
    // chats after unarchiving. In both cases the conversation must turn up on the other side.
    QTest::mouseClick(list.archiveSwitch(), Qt::LeftButton);
    QVERIFY(shownIndex(view, m_chat).isValid());
    QTRY_VERIFY(!menu);
    // The settings are shared too; an archived `m_chat` left here would be missing from the list
    // in later tests.
    m_alice->settings.setArchivedChats(QString());
}

void TestWorkspace::menuKeyAsX11SendsIt_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
    // The value is wrapped because the column holds the flags type Qt::KeyboardModifiers, while
    // Qt::ShiftModifier is a single enumerator, and test data has to match its column's type
    // exactly.
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier);
}

// The menu keys as X11 delivers them (the Menu key a keyboard context-menu request and then its
// press) on a conversation row out of view, right to left: one menu, at the row once it is in
// view, opening leftwards from the row's middle.
void TestWorkspace::menuKeyAsX11SendsIt() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Store& store = *m_alice->store;
    store.setSection(u"Chats"_qs);
    store.setSelected(std::nullopt);
    // Nothing may be archived, as both of Alice's conversations are needed: with one row there
    // would be nothing to scroll it out of view with.
    m_alice->settings.setArchivedChats(QString());
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    view.setLayoutDirection(Qt::RightToLeft);
    view.resize(900, 250);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    // A list with room for one row, as with many conversations on a short screen.
    QListView& rows = *listOf(view).listView();
    const int count = rows.model()->rowCount();
    QVERIFY(count >= 2);
    rows.setMaximumHeight(rows.sizeHintForRow(0));
    // The new maximum height only posts a layout request. It is delivered at once, so that the
    // scroll bar's maximum read below already belongs to a list one row high.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the column's layout
    const QModelIndex first = rows.model()->index(0, 0);
    rows.setFocus(Qt::TabFocusReason);
    rows.setCurrentIndex(first);
    // Scrolled after setCurrentIndex(), since making a row current also brings it into view. In
    // the other order the first row would be visible again and the case lost.
    rows.verticalScrollBar()->setValue(rows.verticalScrollBar()->maximum());
    QVERIFY(!rows.viewport()->rect().intersects(rows.visualRect(first)));

    // The time the key helper lets pass between its events is added to the harness's clock, so
    // code that reads this clock sees the same delays as with a real keyboard.
    X11Keys keys([this](std::chrono::milliseconds step) { m_alice->clock.advance(step); });
    keys.tap(key, modifiers);
    QList<QMenu*> menus;
    // Looks through every top-level widget and not just the active popup. Two events can ask for a
    // menu here, and a second menu would hide behind the one reported as active.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            menus.append(menu);
    }
    QCOMPARE(menus.size(), 1);
    QMenu* menu = menus.first();
    QCOMPARE(QApplication::activePopupWidget(), menu);
    // Measured again after the keys, because opening the menu scrolled the list and moved the row.
    // It must now be wholly inside the viewport, not merely touch it.
    const QRect row = rows.visualRect(first);
    QVERIFY(rows.viewport()->rect().contains(row));
    const QRect shown = row.translated(rows.viewport()->mapToGlobal(QPoint()));
    QVERIFY(shown.contains(menu->pos()));
    QVERIFY2(menu->geometry().right() <= shown.center().x(),
             qPrintable(u"%1 > %2"_qs.arg(menu->geometry().right()).arg(shown.center().x())));
    QCOMPARE(menu->actions().first()->text(), u"Archive"_qs);
    menu->close();
}

void TestWorkspace::newConversationArrivesByPoll() {
    // Two new accounts, so that the row counts below are exact whatever the other tests have done
    // with Alice and Bob.
    StoreHarness carol(m_server->baseUrl());
    StoreHarness dave(m_server->baseUrl());
    signIn(carol, u"wscarol"_qs, true);
    signIn(dave, u"wsdave"_qs, true);
    const qint64 daveId = dave.store->user()->id();
    QList<qint64> groups;
    for (int i = 1; i <= 14; ++i) {
        // The number is padded to two digits: 7 gives "Group 07" and 14 gives "Group 14". The
        // query at the end of the test relies on the zeros.
        groups.append(groupWith(carol, {daveId}, u"Group %1"_qs.arg(i, 2, 10, QChar(u'0'))));
        QVERIFY(groups.last() > 0);
    }
    refresh(carol);

    ScreenFakes screens;
    WorkspaceView view(*carol.store, screens.dependencies(), carol.settings);
    view.resize(900, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ConversationList& list = listOf(view);
    QListView& listView = *list.listView();
    ConversationListState& state = view.conversations();
    QCOMPARE(state.filter().rowCount(), 14);
    QVERIFY(!list.emptyLabel()->isVisible());

    // Names are asked for the rows on screen only.
    const auto topRow = state.filter().index(0, 0);
    // Row 13 is the last of the 14 and out of sight in a window this low. Its id is read straight
    // from the model, which must not count as showing the row.
    const auto lastRow = state.filter().index(13, 0);
    QTRY_VERIFY(state.nameRequested(topRow.data(ConversationListModel::IdRole).toLongLong()));
    const qint64 lastId = lastRow.data(ConversationListModel::IdRole).toLongLong();
    QVERIFY(!state.nameRequested(lastId));
    listView.scrollToBottom();
    QTRY_VERIFY(state.nameRequested(lastId));

    // Keep a row near the bottom selected, the list scrolled away from the top.
    const QModelIndex kept = state.filter().index(12, 0);
    const qint64 keptId = kept.data(ConversationListModel::IdRole).toLongLong();
    // Only a selected row that is visible and stands below the top can show whether rows inserted
    // above it push it down, which is what the polls below check.
    QTest::mouseClick(listView.viewport(), Qt::LeftButton, {}, listView.visualRect(kept).center());
    QCOMPARE(carol.store->selected(), std::optional<qint64>(keptId));
    const int scrolled = listView.verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    // The row's top within the viewport is the value that has to stay the same, not the scroll
    // position. Two rows arriving above must raise the scroll value by just enough to keep it.
    const int keptTop = listView.visualRect(kept).top();
    QVERIFY(saveScreenshots(view, u"workspace-wide-list"_qs));

    // Dave opens a direct conversation and writes; an untitled group of his is named by its
    // members.
    const qint64 direct = conversationWith(dave, carol);
    QVERIFY(direct > 0);
    open(dave, direct);
    dave.store->setDraft(u"Hello Carol"_qs);
    // One message sent by Dave and not read by Carol is the source of the unread count of 1
    // checked further down.
    QVERIFY(!finish(dave.store->send()));
    const qint64 untitled = groupWith(dave, {carol.store->user()->id()}, QString());
    QVERIFY(untitled > 0);

    // A reset would make the view drop its selection and scroll position, so the new rows must
    // come as single changes to the model. The spy is attached before the first poll to catch
    // this.
    QSignalSpy resets(&state.filter(), &QAbstractItemModel::modelReset);
    // The first poll brings the two new conversations, 14 + 2 = 16. The next two bring nothing new
    // and must leave count, selection and position alone.
    for (int poll = 0; poll < 3; ++poll) {
        refresh(carol);
        QCOMPARE(state.filter().rowCount(), 16);
        QCOMPARE(carol.store->selected(), std::optional<qint64>(keptId));
        const QModelIndex selected = shownIndex(view, keptId);
        QVERIFY(selected.data(ConversationListModel::SelectedRole).toBool());
        QCOMPARE(listView.visualRect(selected).top(), keptTop);
    }
    QCOMPARE(resets.size(), 0);
    QVERIFY(listView.verticalScrollBar()->value() > scrolled);

    // The new rows came in on top, out of sight: nothing was asked for them yet.
    const QModelIndex directRow = shownIndex(view, direct);
    QVERIFY(directRow.isValid());
    QVERIFY(!state.nameRequested(untitled));
    // The direct conversation has its name without any request from the list. The untitled group
    // shows the fallback made from its id until its row is seen and its members are asked for.
    QCOMPARE(directRow.data().toString(), u"wsdave"_qs);
    QCOMPARE(directRow.data(ConversationListModel::UnreadRole).toLongLong(), 1);
    QCOMPARE(ConversationDelegate::badgeText(1), std::optional<QString>(u"1"_qs));
    QCOMPARE(shownIndex(view, untitled).data().toString(), u"Conversation #%1"_qs.arg(untitled));

    listView.scrollToTop();
    // Scrolling up shows the row, which starts the request. The name comes from the server, so the
    // check waits, for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shownIndex(view, untitled).data().toString(), u"wsdave"_qs, 20000);
    QVERIFY(state.nameRequested(untitled));
    QVERIFY(!carol.store->error());
    QVERIFY(saveScreenshots(view, u"workspace-wide-new-conversation"_qs));
    view.setLayoutDirection(Qt::RightToLeft);
    QVERIFY(saveScreenshots(view, u"workspace-wide-right-to-left"_qs));
    view.setLayoutDirection(Qt::LeftToRight);

    // The query filters as typed and survives a visit to another section.
    QTest::keyClicks(list.searchInput()->lineEdit(), u"group 0"_qs);
    // "group 0" fits "Group 01" to "Group 09", which are nine rows, whatever the case of the
    // letters. "Group 10" to "Group 14" fall out, and so do the two conversations with Dave.
    QCOMPARE(state.filter().rowCount(), 9);
    carol.store->setSection(u"Search"_qs);
    carol.store->setSection(u"Chats"_qs);
    // The list and its field are new after the visit to Search. That the text is there again shows
    // that the query is kept outside the widgets.
    QCOMPARE(listOf(view).searchInput()->text(), u"group 0"_qs);
    QCOMPARE(state.filter().rowCount(), 9);
}

void TestWorkspace::failedNameIsAskedAgainLater() {
    StoreHarness erin(m_server->baseUrl());
    StoreHarness fred(m_server->baseUrl());
    signIn(erin, u"wserin"_qs, true);
    signIn(fred, u"wsfred"_qs, true);
    const qint64 untitled = groupWith(fred, {erin.store->user()->id()}, QString());
    QVERIFY(untitled > 0);
    refresh(erin);
    // The list state is used without a view, so no painted row asks for names and each request
    // comes from a resolveName() call in this test. It runs on Erin's clock, which the test can
    // move.
    ConversationListState state(*erin.store, erin.settings, erin.clock);
    const auto shownName = [&] {
        return state.model().index(state.model().rowOf(untitled)).data().toString();
    };
    const QString fallback = u"Conversation #%1"_qs.arg(untitled);
    QCOMPARE(shownName(), fallback);

    // A blip at the first ask leaves the fallback name.
    QVERIFY(m_server->setFault(u"conversation_members"_qs, 503));
    state.resolveName(untitled);
    // Waiting for the error proves that the failed answer has arrived. Lifting the fault earlier
    // could let the first request succeed.
    QTRY_VERIFY_WITH_TIMEOUT(erin.store->error(), 10000);
    QVERIFY(m_server->clearFaults());
    // The old error is cleared by hand, so that the last check can tell whether the second ask
    // brought a new one.
    erin.store->setError(std::nullopt);
    QCOMPARE(shownName(), fallback);

    // The row made again a minute later asks again.
    erin.clock.advance(ConversationListState::nameRetryInterval);
    // The clock has moved by the full retry interval without any real waiting, and the same call
    // that failed before may now send a request again.
    state.resolveName(untitled);
    QTRY_COMPARE_WITH_TIMEOUT(shownName(), u"wsfred"_qs, 10000);
    QVERIFY(!erin.store->error());
}

void TestWorkspace::focusGoesWhereThePersonTypesNext_data() {
    QTest::addColumn<QString>("way");
    // The test reads `way` as a small language: "list" and "rail" may be followed by a space and a
    // key or a section. A value that fits no branch is taken for the shortcut, so a new way needs
    // a branch of its own.
    QTest::addColumn<bool>("toComposer"); // else to the contacts search field

    QTest::newRow("conversation list") << u"list"_qs << true;
    QTest::newRow("conversation list, Return") << u"list Return"_qs << true;
    QTest::newRow("conversation list, Space") << u"list Space"_qs << true;
    QTest::newRow("contacts result") << u"contacts"_qs << true;
    QTest::newRow("contacts result, all by keys") << u"contacts keys"_qs << true;
    QTest::newRow("search hit") << u"search"_qs << true;
    QTest::newRow("search hit, Enter") << u"search Enter"_qs << true;
    QTest::newRow("contact link") << u"link"_qs << true;
    QTest::newRow("new conversation shortcut") << u"shortcut"_qs << false;
    QTest::newRow("rail click on Contacts") << u"rail Contacts"_qs << false;
    QTest::newRow("rail click on Search") << u"rail Search"_qs << false;
}

void TestWorkspace::focusGoesWhereThePersonTypesNext() {
    QFETCH(QString, way);
    QFETCH(bool, toComposer);

    Store& store = *m_alice->store;
    store.setSelected(std::nullopt);
    store.setSection(u"Chats"_qs);
    ScreenFakes screens;
    MainWindow window(store, screens.dependencies());
    window.resize(1000, 680);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Asked for on each use and not kept, and null if the root view shows some other screen.
    const auto workspace = [&] { return qobject_cast<WorkspaceView*>(window.rootView()->screen()); };
    QVERIFY(workspace());
    // The focus starts on the rail, which stays while the panels beside it change.
    RailButton* chats = railButton(*workspace(), u"Chats"_qs);
    // Starting from a widget that survives the change of panels makes the final checks strict: the
    // focus gets to the composer or the search field only if the program moves it there.
    chats->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), chats);

    const QString bob = m_bob->store->user()->string(u"username");
    // The keys on `list`, at `row`, press `key`.
    const auto press = [](QListView& list, const QModelIndex& row, Qt::Key key) {
        // The view is given the focus and a current row directly, so these cases test what the key
        // does and not how one gets to the row.
        list.setFocus(Qt::TabFocusReason);
        list.setCurrentIndex(row);
        QTest::keyClick(&list, key);
    };
    if (way == u"list") {
        QListView& list = *listOf(*workspace()).listView();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          list.visualRect(shownIndex(*workspace(), m_chat)).center());
    } else if (way.startsWith(u"list "_qs)) {
        // The space in the prefix keeps these apart from plain "list", which is the mouse click
        // above.
        press(*listOf(*workspace()).listView(), shownIndex(*workspace(), m_chat),
              way.endsWith(u"Space"_qs) ? Qt::Key_Space : Qt::Key_Return);
    } else if (way == u"contacts keys") {
        // New conversation, whom to write to, Tab to the person found, Return.
        QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
        // The shortcut has switched the section by the time keyClick() returns, so the Contacts
        // panel can be fetched right away; only its focus is waited for.
        auto* contacts = qobject_cast<ContactsView*>(workspace()->sectionPanel());
        QVERIFY(contacts);
        QTRY_COMPARE(QApplication::focusWidget(), contacts->searchInput()->lineEdit());
        QTest::keyClicks(QApplication::focusWidget(), bob);
        // Waits until the server's answer leaves one person in the list. Before that, Tab could
        // pass an empty list or Return could open someone else.
        QTRY_COMPARE_WITH_TIMEOUT(contacts->list()->model()->rowCount(), 1, 10000);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), contacts->list());
        // No row is made current by hand here, unlike in `press`: the list itself must have one
        // ready when Tab enters it, or Return would open nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else if (way == u"search Enter") {
        store.setSection(u"Search"_qs);
        auto* search = qobject_cast<SearchView*>(workspace()->sectionPanel());
        QVERIFY(search);
        QTest::keyClicks(search->searchInput()->lineEdit(), u"Weekend"_qs);
        // At least one hit is enough, since "Weekend" need not be found just once; the first hit
        // is the one opened.
        QTRY_VERIFY_WITH_TIMEOUT(search->list()->model()->rowCount() >= 1, 10000);
        // Qt::Key_Enter is the key of the number pad and differs from Qt::Key_Return, which the
        // list cases press.
        press(*search->list(), search->list()->model()->index(0, 0), Qt::Key_Enter);
    } else if (way == u"contacts") {
        store.setSection(u"Contacts"_qs);
        auto* contacts = qobject_cast<ContactsView*>(workspace()->sectionPanel());
        QVERIFY(contacts);
        QTest::keyClicks(contacts->searchInput()->lineEdit(), bob);
        QTRY_COMPARE_WITH_TIMEOUT(contacts->list()->model()->rowCount(), 1, 10000);
        QListView& list = *contacts->list();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          list.visualRect(list.model()->index(0, 0)).center());
    } else if (way == u"search") {
        store.setSection(u"Search"_qs);
        auto* search = qobject_cast<SearchView*>(workspace()->sectionPanel());
        QVERIFY(search);
        QTest::keyClicks(search->searchInput()->lineEdit(), u"Weekend"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(search->list()->model()->rowCount() >= 1, 10000);
        QListView& list = *search->list();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          list.visualRect(list.model()->index(0, 0)).center());
    } else if (way == u"link") {
        store.openContactLink(QUrl(u"nerio://add/"_qs + bob));
    } else if (way.startsWith(u"rail "_qs)) {
        // "rail " has five characters, so mid(5) turns "rail Contacts" into "Contacts".
        QTest::mouseClick(railButton(*workspace(), way.mid(5)), Qt::LeftButton);
    } else {
        QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    }

    if (toComposer) {
        // The chat workspace is tested for null first: coming from Contacts or Search it does not
        // exist until the section has changed back. Opening a conversation may also need the
        // server, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(workspace()->chatWorkspace() &&
                                     workspace()->chatWorkspace()->conversationView(),
                                 10000);
        auto* composer = qobject_cast<Composer*>(
            workspace()->chatWorkspace()->conversationView()->composer());
        QVERIFY(composer);
        QTRY_COMPARE(QApplication::focusWidget(), composer->draftEdit());
        // The keys go to whatever has the focus, not to the composer by name, and the store's
        // draft shows that they landed in it.
        QTest::keyClicks(QApplication::focusWidget(), u"Hi"_qs);
        QCOMPARE(store.draft(), u"Hi"_qs);
        // The draft is in the shared store and would otherwise show up in the next row's composer.
        store.setDraft(QString());
    } else {
        // The panel's search field takes what the person types next.
        const bool search = way == u"rail Search"_qs;
        // Just the Search button leads to Search; the shortcut and the Contacts button both end at
        // Contacts.
        QCOMPARE(store.section(), search ? u"Search"_qs : u"Contacts"_qs);
        QWidget* panel = workspace()->sectionPanel();
        SearchInput* field = search ? qobject_cast<SearchView*>(panel)->searchInput()
                                    : qobject_cast<ContactsView*>(panel)->searchInput();
        QTRY_COMPARE(QApplication::focusWidget(), field->lineEdit());
        QTest::keyClicks(QApplication::focusWidget(), u"wsb"_qs);
        QCOMPARE(field->text(), u"wsb"_qs);
    }
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    store.setSelected(std::nullopt);
    store.setSection(u"Chats"_qs);
}

void TestWorkspace::tabVisitsEveryControlBothWays_data() {
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("light") << ColorScheme::Light;
    QTest::newRow("dark") << ColorScheme::Dark;
}

void TestWorkspace::tabVisitsEveryControlBothWays() {
    QFETCH(ColorScheme, scheme);
    QApplication::setPalette(paletteFor(scheme));
    // A guard and not a last line, because a failing check returns at once and the palette holds
    // for the whole application.
    const auto restore =
        qScopeGuard([] { QApplication::setPalette(paletteFor(ColorScheme::Light)); });
    Store& store = *m_alice->store;
    store.setSection(u"Chats"_qs);
    QVERIFY(store.choose(m_chat));
    // A message for the list's row to show the ring on.
    store.setDraft(u"See you at six"_qs);
    const std::optional<QString> failure = finish(store.send());
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    // The message list has to hold a row before the walk: it is expected as a stop, and its ring
    // is looked for on a row.
    QTRY_VERIFY_WITH_TIMEOUT(!store.messages().isEmpty(), 10000);
    store.setDraft(u"Soon"_qs);
    ScreenFakes screens;
    MainWindow window(store, screens.dependencies());
    window.resize(1100, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* workspace = qobject_cast<WorkspaceView*>(window.rootView()->screen());
    QVERIFY(workspace);
    QTRY_VERIFY(workspace->chatWorkspace()->conversationView());
    ChatView& chat = *workspace->chatWorkspace()->conversationView();
    auto* composer = qobject_cast<Composer*>(chat.composer());
    // Opened so that the emoji labels and the grid are part of the round.
    composer->setShowEmoji(true);
    QTRY_VERIFY(composer->emojiPanel()->isVisible());

    // Round the whole window from the rail's first button, one way and then the other.
    QWidget* start = railButton(*workspace, u"Chats"_qs);
    // Presses `key` from `start` and notes each widget that gets the focus, until the focus is
    // back at `start` or lost. `start` itself is not in the result. The limit of 200 steps ends a
    // walk caught in a loop that does not pass `start`. With `grabs`, each stop's look is kept
    // while it has the focus.
    const auto walk = [&](Qt::Key key, QHash<QWidget*, QImage>* grabs) {
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget*> stops;
        for (int step = 0; step < 200; ++step) {
            // Back-tab is sent together with Shift, as a keyboard sends it.
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused == start)
                break;
            stops.append(focused);
            if (grabs)
                grabs->insert(focused, focused->grab().toImage());
        }
        return stops;
    };
    QHash<QWidget*, QImage> focusedLooks;
    const QList<QWidget*> forward = walk(Qt::Key_Tab, &focusedLooks);
    QList<QWidget*> backward = walk(Qt::Key_Backtab, nullptr);
    // Forward A, B, C must come back as C, B, A, so the second walk is turned round before the
    // comparison. A control that can be entered from one side only shows up as a difference.
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
    // Shows that the second walk closed its circle and did not end by the step limit or a lost
    // focus.
    QCOMPARE(QApplication::focusWidget(), start);

    // Every control is a stop, in the order they stand: the message list, then the composer
    // from its top (the emoji labels, one stop whose arrows move among them, and the grid; the
    // bubbles) to the field and the send button.
    ConversationList& list = listOf(*workspace);
    QWidget* messages = &chat.messageList().view();
    // Not the full list of stops: others may lie between these, as only their order is compared.
    // Of the emoji labels just the one of the current page is expected, since the group counts as
    // a single stop.
    const QList<QWidget*> expected{
        workspace->rail()->accountButton(),
        list.archiveSwitch(),
        list.listView(),
        messages,
        composer->emojiPanel()->chips().at(composer->emojiPanel()->page()),
        &composer->emojiPanel()->grid(),
        composer->locationBubble(),
        composer->recordBubble(),
        composer->photoBubble(),
        composer->attachButton(),
        composer->draftEdit(),
        composer->emojiToggle(),
        composer->sendButton()};
    // Class names of the stops met, used only in the failure message.
    QStringList order;
    for (QWidget* stop : forward)
        order.append(QString::fromLatin1(stop->metaObject()->className()));
    qsizetype previous = -1;
    for (QWidget* control : expected) {
        // indexOf() gives -1 for a control that was not met. As `previous` starts at -1 and only
        // grows, one comparison catches both a missing control and one out of order.
        const qsizetype at = forward.indexOf(control);
        QVERIFY2(at > previous,
                 qPrintable(u"%1 at %2 in %3"_qs
                                .arg(QString::fromLatin1(control->metaObject()->className()))
                                .arg(at)
                                .arg(order.join(u", "_qs))));
        previous = at;
    }

    // Each stop shows the keyboard focus ring while it has the focus (a text field its caret).
    const QColor accent = window.palette().color(QPalette::Active, QPalette::Highlight);
    for (QWidget* stop : forward) {
        if (qobject_cast<QLineEdit*>(stop) || qobject_cast<QPlainTextEdit*>(stop))
            continue;
        // The focused look was kept during the forward walk. The plain look is grabbed now, with
        // the focus back on the rail's first button, which is not among the stops.
        const int ring =
            accentPixelsAdded(stop->grab().toImage(), focusedLooks.value(stop), accent);
        QVERIFY2(ring > 20,
                 qPrintable(u"%1 %2: %3"_qs
                                .arg(QString::fromLatin1(stop->metaObject()->className()),
                                     stop->objectName())
                                .arg(ring)));
    }
    if (scheme == ColorScheme::Light)
        QVERIFY(saveScreenshots(window, u"workspace-keyboard"_qs));

    // An empty list is no stop: the archive holds nothing here, and Tab goes past it.
    QTest::mouseClick(list.archiveSwitch(), Qt::LeftButton);
    // Alice's archive is empty because the archive tests clear the setting when they are done. The
    // count is waited for before Tab is pressed, as the rows decide whether the list is a stop.
    QTRY_COMPARE(list.listView()->model()->rowCount(), 0);
    list.archiveSwitch()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list.archiveSwitch(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != list.listView());
    QTest::mouseClick(list.archiveSwitch(), Qt::LeftButton);
    QTRY_VERIFY(list.listView()->model()->rowCount() > 0);
    list.archiveSwitch()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list.archiveSwitch(), Qt::Key_Tab);
    // The counterpart: with rows back in the list the same Tab stops at it. Without this, a list
    // that Tab can't reach at all would pass the check above.
    QCOMPARE(QApplication::focusWidget(), list.listView());
    store.setDraft(QString());
    store.setSelected(std::nullopt);
}

void TestWorkspace::archivingTheLastRowByKeysKeepsTheFocusInSight_data() {
    QTest::addColumn<bool>("archiveOpen");
    QTest::newRow("archive the last conversation") << false;
    QTest::newRow("unarchive the last archived one") << true;
}

void TestWorkspace::archivingTheLastRowByKeysKeepsTheFocusInSight() {
    QFETCH(bool, archiveOpen);
    Store& store = *m_alice->store;
    const qint64 me = store.user()->id();
    store.setSection(u"Chats"_qs);
    // One row in the view the keys work in: the chat, the group archived or not archived.
    m_alice->settings.setArchivedChats(archiveKey(me, archiveOpen ? m_chat : m_group));
    // Puts the shared setting back even when a check ends the test early.
    const auto restore = qScopeGuard([this] { m_alice->settings.setArchivedChats(QString()); });
    ScreenFakes screens;
    WorkspaceView view(store, screens.dependencies(), m_alice->settings);
    view.resize(900, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    ConversationList& list = listOf(view);
    if (archiveOpen)
        QTest::mouseClick(list.archiveSwitch(), Qt::LeftButton);
    QListView& rows = *list.listView();
    // Either way the one row is `m_chat`: with the group archived it is alone among the chats, and
    // when archived itself it is alone in the archive.
    QCOMPARE(rows.model()->rowCount(), 1);
    // The switch before it has the focus, kept for comparison with its look at the end.
    const QImage switchLook = list.archiveSwitch()->grab().toImage();

    // The keys open the row's menu and pick its one item.
    rows.setFocus(Qt::TabFocusReason);
    rows.setCurrentIndex(rows.model()->index(0, 0));
    QTest::keyClick(&rows, Qt::Key_F10, Qt::ShiftModifier);
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    // The menu opens with no item picked, so Down goes to its single item and Return triggers it.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    // The conversation leaves this view and the list is empty. An empty list is no stop for Tab,
    // so a focus left on it would be out of sight.
    QTRY_COMPARE(rows.model()->rowCount(), 0);
    QTRY_VERIFY(!menu);
    // Offscreen Qt activates the menu's window as any other, and the closed menu leaves none
    // active; on a desktop the menu never took the window's activation.
    QTest::qWait(0);
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));

    // The focus stands on the archive switch, in sight and ringed, not on the emptied list.
    QCOMPARE(QApplication::focusWidget(), list.archiveSwitch());
    const QColor accent = view.palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY(accentPixelsAdded(switchLook, list.archiveSwitch()->grab().toImage(), accent) > 20);
    // The keys go on from there: back a step is the new-conversation button above it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // This also proves that the switch has its usual place in the tab order and that the keyboard
    // works on without a click.
    QCOMPARE(QApplication::focusWidget(), list.newConversationButton());
}

void TestWorkspace::arrowsKeepTheFocusOnTheRail_data() {
    QTest::addColumn<QString>("from"); // a section's title, or "" for the account picture
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");

    // The rows trace the rail's order from above: Chats, Contacts, Calls, with Settings next to
    // the account picture at the bottom. An empty title stands for the picture, which has no
    // section title.
    QTest::newRow("Up from the picture") << QString() << int(Qt::Key_Up) << u"Settings"_qs;
    QTest::newRow("Down to the picture") << u"Settings"_qs << int(Qt::Key_Down) << QString();
    QTest::newRow("Down from Chats") << u"Chats"_qs << int(Qt::Key_Down) << u"Contacts"_qs;
    QTest::newRow("Up from Calls") << u"Calls"_qs << int(Qt::Key_Up) << u"Contacts"_qs;
    // The ends do not wrap: Up at Chats and Down at the picture leave the focus where it is. Left
    // and Right must also keep it, or an arrow could carry it from the rail into the panel.
    QTest::newRow("Up at the top stays") << u"Chats"_qs << int(Qt::Key_Up) << u"Chats"_qs;
    QTest::newRow("Down at the bottom stays") << QString() << int(Qt::Key_Down) << QString();
    QTest::newRow("Left stays") << u"Calls"_qs << int(Qt::Key_Left) << u"Calls"_qs;
    QTest::newRow("Right stays") << u"Calls"_qs << int(Qt::Key_Right) << u"Calls"_qs;
}

void TestWorkspace::arrowsKeepTheFocusOnTheRail() {
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);

    Store& store = *m_alice->store;
    store.setSection(u"Chats"_qs);
    ScreenFakes screens;
    MainWindow window(store, screens.dependencies());
    window.resize(1024, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* workspace = qobject_cast<WorkspaceView*>(window.rootView()->screen());
    QVERIFY(workspace);
    // Turns a title from the data into a widget, with the empty title leading to the account
    // button.
    const auto button = [&](const QString& title) -> QWidget* {
        return title.isEmpty() ? workspace->rail()->accountButton() : railButton(*workspace, title);
    };
    QWidget* target = button(to);
    // Taken before the test sends any key, as the look to compare the ring with. In the rows where
    // the focus stays, `target` is the button the key is pressed on.
    const QImage unfocused = target->grab().toImage();

    // The window gave its first button the focus as it opened; the keys bring it here.
    QApplication::focusWidget()->clearFocus();
    // The focus was cleared first because setFocus() on a widget that already has it does nothing.
    // The button would then not learn that the focus came from the keyboard, and would show no
    // ring.
    button(from)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), button(from));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), target);
    // The person sees where the focus is.
    const QColor accent = window.palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY(accentPixelsAdded(unfocused, target->grab().toImage(), accent) > 20);
    // The arrows move the focus only. The section stays "Chats" until a button is pressed.
    QCOMPARE(store.section(), u"Chats"_qs);
}

QTEST_MAIN(TestWorkspace)
#include "test_workspace.moc"
