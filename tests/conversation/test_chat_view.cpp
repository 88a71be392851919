// The conversation screen against the development server over real TLS: two accounts write
// to each other; the list follows, counts and positions itself as the reader moves; the
// header and the info sheet of direct and group conversations; screenshots.

#include "../store/devserver_accounts.h"
#include "tests/support/screenshots.h"

#include "controls/avatar.h"
#include "controls/bordered_button.h"
#include "controls/symbol_view.h"
#include "conversation/chat_header.h"
#include "conversation/chat_info_sheet.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/draft_edit.h"
#include "conversation/emoji_panel.h"
#include "conversation/message_list.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "services/localization.h"
#include "services/visible_text.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_position.h"
#include "tests/support/screen_fakes.h"
#include "tests/support/text_recorder.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace nerio;
using namespace nerio::test;

namespace {

// Sends `text` from `harness`'s store into its open conversation.
void say(StoreHarness& harness, const QString& text) {
    harness.store->setDraft(text);
    const std::optional<QString> failure = finish(harness.store->send());
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

// Loads what is new of `conversation` until `harness`'s store shows `count` messages.
bool received(StoreHarness& harness, qint64 conversation, qsizetype count) {
    if (harness.store->messages().size() < count)
        finish(harness.store->loadMessages(conversation, false));
    return harness.store->messages().size() >= count;
}

// A text of one to three lines.
QString chatLine(int index) {
    QString text = QStringLiteral("Message %1 about the plans for the weekend").arg(index);
    for (int line = 0; line < index % 3; ++line)
        text += QStringLiteral("\nand one more line, number %1").arg(line + 1);
    return text;
}

QScrollBar* scrollBar(const ChatView& view) {
    return view.messageList().view().verticalScrollBar();
}

// The labels' texts without their direction controls.
QStringList labelTexts(const QWidget& widget) {
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        texts.append(
            label->text().removeIf([](QChar c) { return isDirectionControl(c.unicode()); }));
    return texts;
}

} // namespace

class TestChatView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void followsCountsAndDropsStaleScrolls();
    void centresAFocusedMessageOnce();
    void headerOfDirectAndGroupConversations();
    void locationSheetAndComposerArea();
    void escapeGivesTheFocusBack();

private:
    std::unique_ptr<DevServer> m_server;
};

void TestChatView::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.117"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestChatView::followsCountsAndDropsStaleScrolls() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"alice"_qs, bob, u"bob"_qs);
    QVERIFY(chat > 0);
    open(bob, chat);
    ScreenFakes screens;
    ChatView view(*alice.store, screens.dependencies(), false);
    view.resize(900, 620);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MessageList& list = view.messageList();

    // An empty conversation: no rows, no jump button.
    QCOMPARE(list.model().rowCount(), 0);
    QVERIFY(list.jumpButton()->isHidden());

    // The first messages land at the bottom.
    for (int i = 0; i < 24; ++i)
        say(i % 4 == 3 ? alice : bob, chatLine(i));
    say(bob, u"<b>not bold</b> & plain"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 25), 20000);
    QTRY_VERIFY(scrollBar(view)->maximum() > 400);
    QTRY_COMPARE(list.view().distanceToEnd(), 0);
    QCOMPARE(list.model().data(list.model().index(list.model().rowCount() - 1), Qt::DisplayRole),
             QVariant(u"<b>not bold</b> & plain"_qs));
    QVERIFY(list.followingMessages());
    QVERIFY(list.jumpButton()->isHidden());

    // Within 80 units of the end the list follows; 81 units up it does not.
    QScrollBar* bar = scrollBar(view);
    bar->setValue(bar->maximum() - 81);
    QTRY_VERIFY(!list.followingMessages());
    bar->setValue(bar->maximum() - 80);
    QTRY_VERIFY(list.followingMessages());

    // Scrolled up, three new messages are counted and the reader stays where they were.
    bar->setValue(bar->maximum() - 300);
    QTRY_VERIFY(!list.followingMessages());
    // The top edge cuts the reader's first row in half, wherever the rows happen to fall: the
    // place is the row and how far it is scrolled, not where the row begins.
    const QModelIndex topRow = list.view().indexAt(QPoint(100, 0));
    const qint64 shown = list.model().idAt(topRow.row());
    QVERIFY(shown > 0);
    const QRect cut = list.view().rowRect(shown);
    bar->setValue(bar->value() + cut.top() + cut.height() / 2);
    const int shownAt = list.view().rowRect(shown).top();
    QVERIFY(shownAt < 0);
    QVERIFY(!list.followingMessages());
    for (int i = 0; i < 3; ++i)
        say(bob, QStringLiteral("News %1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 28), 20000);
    QTRY_COMPARE(list.newMessageCount(), 3);
    QVERIFY(list.jumpButton()->isVisible());
    QCOMPARE(list.jumpButton()->text(), u"New messages · 3"_qs);
    QCOMPARE(list.view().rowRect(shown).top(), shownAt);
    QVERIFY(list.view().distanceToEnd() > 300);
    QVERIFY(saveScreenshots(view, u"chat-view-wide"_qs));
    view.setCompact(true);
    view.resize(420, 620);
    QVERIFY(view.header().backButton()->isVisible());
    QVERIFY(saveScreenshots(view, u"chat-view-compact"_qs));
    view.setCompact(false);
    view.resize(900, 620);

    // Back at the bottom the counter goes and the list follows again.
    bar->setValue(bar->maximum());
    QTRY_VERIFY(list.jumpButton()->isHidden());
    QCOMPARE(list.newMessageCount(), 0);
    QVERIFY(list.followingMessages());

    // The reader scrolls to the top while the list still means to follow the message that
    // just came: the reader's scroll wins, and the list stops following.
    say(bob, u"Look up"_qs);
    bool scrolledUp = false;
    QMetaObject::Connection upwards =
        connect(alice.store.get(), &Store::messagesChanged, this, [&] {
            if (scrolledUp || alice.store->messages().size() < 29)
                return;
            scrolledUp = true;
            scrollBar(view)->triggerAction(QAbstractSlider::SliderToMinimum);
        });
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 29), 20000);
    disconnect(upwards);
    QVERIFY(scrolledUp);
    QTRY_VERIFY(!list.followingMessages());
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(scrollBar(view)->value(), scrollBar(view)->minimum());
    QVERIFY(!list.followingMessages());
    bar->setValue(bar->maximum());
    QTRY_VERIFY(list.followingMessages());

    // A scroll that was pending when the selection moved is dropped.
    say(bob, u"One more"_qs);
    bool moved = false;
    int position = -1;
    const QMetaObject::Connection connection =
        connect(alice.store.get(), &Store::messagesChanged, this, [&] {
            if (moved || alice.store->messages().size() < 30)
                return;
            moved = true;
            list.view().doItemsLayout();
            scrollBar(view)->setValue(0);
            alice.store->setSelected(std::nullopt);
            position = scrollBar(view)->value();
        });
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 30), 20000);
    disconnect(connection);
    QVERIFY(moved);
    QTest::qWait(50);
    QCOMPARE(scrollBar(view)->value(), position);
    QVERIFY(list.view().distanceToEnd() > 0);
}

void TestChatView::centresAFocusedMessageOnce() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"amy"_qs, bob, u"ben"_qs);
    QVERIFY(chat > 0);
    open(bob, chat);
    for (int i = 0; i < 30; ++i)
        say(bob, chatLine(i));
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 30), 20000);
    const qint64 target = alice.store->messages().at(8).id;

    ScreenFakes screens;
    ChatView view(*alice.store, screens.dependencies(), false);
    view.resize(800, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MessageList& list = view.messageList();
    QTRY_COMPARE(list.view().distanceToEnd(), 0);

    // A search hit focused before its page is in: the list waits, then centres it once.
    QVERIFY(alice.store->choose(chat));
    alice.store->setFocusedMessageID(target);
    auto centred = [&] {
        const QRect row = list.view().rowRect(target);
        return !row.isEmpty() &&
               std::abs(row.center().y() - list.view().viewport()->height() / 2) <= 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(centred(), 20000);
    QVERIFY(!list.followingMessages());
    QCOMPARE(list.positionedSearchMessage(), std::optional<qint64>(target));
    QVERIFY(list.jumpButton()->isVisible());
    QCOMPARE(list.jumpButton()->text(), u"Latest messages"_qs);

    // The same message focused again in this visit is not positioned again.
    scrollBar(view)->setValue(0);
    alice.store->setFocusedMessageID(std::nullopt);
    alice.store->setFocusedMessageID(target);
    QTest::qWait(50);
    QCOMPARE(scrollBar(view)->value(), 0);

    // The jump button clears the focus and goes to the newest message.
    QTest::mouseClick(list.jumpButton(), Qt::LeftButton);
    QCOMPARE(alice.store->focusedMessageID(), std::nullopt);
    QVERIFY(list.followingMessages());
    QTRY_COMPARE(list.view().distanceToEnd(), 0);
    QTRY_VERIFY(list.jumpButton()->isHidden());
}

void TestChatView::headerOfDirectAndGroupConversations() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness carol(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"ava"_qs, bob, u"bert"_qs);
    QVERIFY(chat > 0);
    signIn(carol, u"cleo"_qs, true);
    ScreenFakes screens;
    ChatView view(*alice.store, screens.dependencies(), false);
    view.resize(800, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ChatHeader& header = view.header();

    // A direct conversation: the peer's name and presence, both call buttons, no back button.
    const Row peer = alice.store->members().first().id() == alice.store->user()->id()
                         ? alice.store->members().last()
                         : alice.store->members().first();
    QTRY_COMPARE(header.titleText(), u"bert"_qs);
    QCOMPARE(view.title(), u"bert"_qs);
    QVERIFY(!view.groupChat());
    QVERIFY(header.presenceLabel()->isVisible());
    QCOMPARE(header.presenceLabel()->text(), presenceText(peer));
    QVERIFY(!header.backButton()->isVisible());
    QVERIFY(header.voiceCallButton()->isVisible());
    QVERIFY(header.videoCallButton()->isVisible());
    QCOMPARE(header.voiceCallButton()->toolTip(), u"Voice call"_qs);

    // In both directions the Latin title and the presence line stand by the avatar, not at
    // the far end beside the call buttons; the online dot sits on the avatar's trailing corner.
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        view.setLayoutDirection(direction);
        QTRY_COMPARE(header.titleBlock()->layoutDirection(), direction);
        header.layout()->activate();
        const bool arabic = direction == Qt::RightToLeft;
        const QRect avatar = header.avatar()->parentWidget()->geometry();
        QCOMPARE(avatar.center().x() > header.width() / 2, arabic);
        const QRect dot = header.onlineDot()->geometry();
        QCOMPARE(arabic ? dot.left() : dot.right(), arabic ? 0 : avatar.width() - 1);
        QCOMPARE(dot.bottom(), avatar.height() - 1);
        const QImage shot = header.grab().toImage();
        const QRgb fill = shot.pixel(header.titleBlock()->geometry().center().x(), 2);
        for (QLabel* line : {header.titleLabel(), header.presenceLabel()}) {
            const QRect box(line->mapTo(&header, QPoint(0, 0)), line->size());
            int first = box.right();
            int last = box.left();
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (shot.pixel(x, y) != fill) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            QVERIFY2(arabic ? box.right() - last < 6 : first - box.left() < 6,
                     qPrintable(u"%1: ink %2-%3 in %4-%5"_qs.arg(line->text())
                                    .arg(first)
                                    .arg(last)
                                    .arg(box.left())
                                    .arg(box.right())));
        }
        if (arabic)
            QVERIFY(saveScreenshots(view, u"chat-header-arabic"_qs));
    }

    QTest::mouseClick(header.voiceCallButton(), Qt::LeftButton);
    QTest::mouseClick(header.videoCallButton(), Qt::LeftButton);
    const QString token = alice.store->sessionToken();
    QVERIFY(!token.isEmpty());
    QCOMPARE(screens.callWindows.opened(),
             (QList<RecordingCallWindows::Opened>{
                 {token, chat, u"audio"_qs, u"bert"_qs, peer.string(u"avatar_url"), 0},
                 {token, chat, u"video"_qs, u"bert"_qs, peer.string(u"avatar_url"), 0}}));

    // The info sheet lists the peer, not the signed-in user; Done closes it.
    QTest::mouseClick(header.titleBlock(), Qt::LeftButton);
    QVERIFY(view.showInfo());
    ChatInfoSheet* sheet = view.infoSheet();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(!sheet->pictureButton());
    QVERIFY(labelTexts(*sheet).contains(u"@bert"_qs));
    QVERIFY(!labelTexts(*sheet).contains(u"@ava"_qs));
    // In Arabic the username still reads "@bert".
    const QLabel* username =
        sheet->findChildren<QLabel*>().value(labelTexts(*sheet).indexOf(u"@bert"_qs));
    QVERIFY(username);
    QCOMPARE(TextRecorder::shownLeftToRight(username->text(), Qt::RightToLeft), u"@bert"_qs);
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    QVERIFY(!view.showInfo());
    // The info button toggles it.
    QTest::mouseClick(header.infoButton(), Qt::LeftButton);
    QVERIFY(view.showInfo());
    QTest::mouseClick(header.infoButton(), Qt::LeftButton);
    QVERIFY(!view.showInfo());

    // A group: its title, no presence and no call buttons; the sheet lists everyone.
    API api(alice.serverBase);
    api.setToken(token);
    const auto created = outcome(api.request(endpoints::conversationsCreate(
        endpoints::ConversationType::Group, u"Weekend <team>"_qs,
        {bob.store->user()->id(), carol.store->user()->id()})));
    QVERIFY2(!created.failed(), qPrintable(created.text));
    const qint64 group = created.value->integer(u"conversation_id");
    QVERIFY(!finish(alice.store->refreshConversations()));
    open(alice, group);
    QTRY_COMPARE(header.titleText(), u"Weekend <team>"_qs);
    QVERIFY(view.groupChat());
    QVERIFY(header.presenceLabel()->isHidden());
    QVERIFY(header.onlineDot()->isHidden());
    QVERIFY(header.voiceCallButton()->isHidden());
    QVERIFY(header.videoCallButton()->isHidden());
    QCOMPARE(header.titleLabel()->textFormat(), Qt::PlainText);
    view.placeCall(u"audio"_qs);
    QCOMPARE(screens.callWindows.opened().size(), 2);

    QTest::mouseClick(header.avatar()->parentWidget(), Qt::LeftButton);
    sheet = view.infoSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->pictureButton());
    QTRY_VERIFY(labelTexts(*sheet).contains(u"@ava"_qs));
    QVERIFY(labelTexts(*sheet).contains(u"@bert"_qs));
    QVERIFY(labelTexts(*sheet).contains(u"@cleo"_qs));
    QVERIFY(saveScreenshots(*sheet, u"chat-info-group"_qs));
    // The store's republished members leave the open sheet as it is.
    QLabel* title = sheet->findChild<QLabel*>(u"infoTitle"_qs);
    QVERIFY(!finish(alice.store->loadMessages(group, false)));
    QCOMPARE(sheet->findChild<QLabel*>(u"infoTitle"_qs), title);
    sheet->reject();
    QVERIFY(!view.showInfo());

    // Compact: the back button leaves the conversation.
    view.setCompact(true);
    QVERIFY(header.backButton()->isVisible());
    QTest::mouseClick(header.backButton(), Qt::LeftButton);
    QCOMPARE(alice.store->selected(), std::nullopt);
}

void TestChatView::locationSheetAndComposerArea() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"lou"_qs, bob, u"max"_qs);
    QVERIFY(chat > 0);
    ScreenFakes screens;
    ChatView view(*alice.store, screens.dependencies(), false);
    view.resize(700, 500);
    view.show();

    // Without a picker nothing opens.
    view.setShowLocation(true);
    QVERIFY(!view.showLocation());

    // The picker is made anew for each showing, as a window-modal sheet.
    int made = 0;
    ChatView::LocationSend send;
    QPointer<QDialog> picker;
    view.setLocationPickerFactory([&](QWidget* parent, ChatView::LocationSend sender) {
        ++made;
        send = std::move(sender);
        picker = new QDialog(parent);
        return picker.data();
    });
    view.setShowLocation(true);
    QVERIFY(view.showLocation());
    QCOMPARE(made, 1);
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->windowModality(), Qt::WindowModal);
    picker->reject();
    QVERIFY(!view.showLocation());
    view.setShowLocation(true);
    QCOMPARE(made, 2);

    // Sending closes the sheet before the send starts, and the draft goes with the position.
    alice.store->setDraft(u"Meet here"_qs);
    send(52.52, 13.405);
    QVERIFY(!view.showLocation());
    QTRY_VERIFY_WITH_TIMEOUT(!alice.store->sending() && alice.store->draft().isEmpty(), 20000);
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(received(alice, chat, 1), 20000);
    QVERIFY(alice.store->messages().last().text.contains(u"Meet here"_qs));

    // The composer area takes one composer at a time.
    QPointer<QWidget> first = new QWidget;
    view.setComposer(first);
    QCOMPARE(view.composer(), first.data());
    QCOMPARE(first->parentWidget()->parentWidget(), &view);
    view.setComposer(new QWidget);
    QVERIFY(!first);
}

void TestChatView::escapeGivesTheFocusBack() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"rue"_qs, bob, u"sam"_qs);
    QVERIFY(chat > 0);
    ScreenFakes screens;
    ChatView view(*alice.store, screens.dependencies(), false);
    view.setLocationPickerFactory([](QWidget* parent, ChatView::LocationSend) {
        auto* picker = new QDialog(parent);
        (new QVBoxLayout(picker))->addWidget(new QPushButton(u"Send"_qs, picker));
        return picker;
    });
    view.resize(700, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto* composer = qobject_cast<Composer*>(view.composer());
    QVERIFY(composer);

    // The person writes; each sheet or panel takes the keys, Escape closes it, and what they
    // type next lands in the message field again.
    struct Overlay {
        QString name;
        std::function<QWidget*()> open; // gives the widget that has the keys inside it
    };
    const QList<Overlay> overlays{
        {u"info sheet"_qs,
         [&]() -> QWidget* {
             view.setShowInfo(true);
             return view.infoSheet();
         }},
        {u"location sheet"_qs,
         [&]() -> QWidget* {
             view.setShowLocation(true);
             return view.findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
         }},
        {u"emoji panel"_qs,
         [&]() -> QWidget* {
             composer->setShowEmoji(true);
             composer->emojiPanel()->chips().first()->setFocus(Qt::TabFocusReason);
             return composer->emojiPanel();
         }},
    };
    QString typed;
    for (const Overlay& overlay : overlays) {
        view.focusComposer();
        QTRY_COMPARE(QApplication::focusWidget(), composer->draftEdit());
        QPointer<QWidget> opened = overlay.open();
        QVERIFY2(opened, qPrintable(overlay.name));
        QTRY_VERIFY2(opened->isAncestorOf(QApplication::focusWidget()), qPrintable(overlay.name));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY2(!opened || !opened->isVisible(), qPrintable(overlay.name));
        QTRY_COMPARE(QApplication::focusWidget(), composer->draftEdit());
        QTest::keyClicks(QApplication::focusWidget(), u"ok "_qs);
        typed += u"ok "_qs;
        QCOMPARE(alice.store->draft(), typed);
    }
    QVERIFY(!view.showInfo() && !view.showLocation() && !composer->showEmoji());

    // The emoji panel opened with the mouse: the caret stays in the field, and Escape there
    // closes the panel.
    view.focusComposer();
    QTRY_COMPARE(QApplication::focusWidget(), composer->draftEdit());
    QTest::mouseClick(composer->emojiToggle(), Qt::LeftButton);
    QVERIFY(composer->emojiPanel()->isVisible());
    QCOMPARE(QApplication::focusWidget(), composer->draftEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!composer->showEmoji() && !composer->emojiPanel()->isVisible());
    QCOMPARE(QApplication::focusWidget(), composer->draftEdit());
    QTest::keyClicks(QApplication::focusWidget(), u"done"_qs);
    QCOMPARE(alice.store->draft(), typed + u"done"_qs);
}

QTEST_MAIN(TestChatView)
#include "test_chat_view.moc"
