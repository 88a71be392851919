// The composer against the development server over real TLS: the send rule, the pending-file
// chips, the shortcut, attaching through the file dialog, the draft across conversations and
// restarts, the emoji toggle and the keys; screenshots. Voice notes: test_composer_voice.

#include "composer_fixture.h"
#include "tests/support/screenshots.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

class TestComposer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sendRule_data();
    void sendRule();
    void partsFollowTheStore();
    void typeAttachAndSend();
    void draftStaysAcrossConversationsAndRestarts();
    void keysInTheComposer();

private:
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<QTemporaryDir> m_files;
    int m_run = 0;
    QString name(const char* who) const { return QLatin1String(who) + QString::number(m_run); }
};

void TestComposer::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.191"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestComposer::init() {
    ++m_run;
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void TestComposer::sendRule_data() {
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("sending");
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<QString>("draft");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("empty") << false << false << false << QString() << 0 << false;
    QTest::newRow("blank") << false << false << false << u" \t\n \n"_qs << 0 << false;
    QTest::newRow("blank with a file") << false << false << false << u" \n"_qs << 1 << true;
    QTest::newRow("text") << false << false << false << u"  hi\n"_qs << 0 << true;
    QTest::newRow("text while sending") << false << true << false << u"hi"_qs << 0 << false;
    QTest::newRow("file while uploading") << false << false << true << QString() << 2 << false;
    QTest::newRow("recording") << true << false << false << QString() << 0 << true;
    QTest::newRow("recording while sending and uploading")
        << true << true << true << QString() << 0 << true;
}

void TestComposer::sendRule() {
    QFETCH(bool, recording);
    QFETCH(bool, sending);
    QFETCH(bool, uploading);
    QFETCH(QString, draft);
    QFETCH(int, files);
    QFETCH(bool, enabled);
    QCOMPARE(composerCanSend(recording, sending, uploading, draft, files), enabled);
}

void TestComposer::partsFollowTheStore() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, name("ann"), bob, name("ben"));
    QVERIFY(chat > 0);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Composer& composer = composerOf(view);
    Store& store = *alice.store;

    // The texts: bubble titles as they stand, the others from the string tables.
    QCOMPARE(composer.locationBubble()->toolTip(), u"Location"_qs);
    QCOMPARE(composer.recordBubble()->toolTip(), u"Hold to record"_qs);
    QCOMPARE(composer.photoBubble()->toolTip(), u"Photo"_qs);
    QCOMPARE(composer.attachButton()->toolTip(), u"Attach file"_qs);
    QCOMPARE(composer.emojiToggle()->toolTip(), u"Emoji"_qs);
    QCOMPARE(composer.draftEdit()->placeholderText(), u"Write a message..."_qs);
    // Only the Location bubble has a tail; the bubbles stand in their order.
    QVERIFY(composer.locationBubble()->hasTail());
    QVERIFY(!composer.recordBubble()->hasTail() && !composer.photoBubble()->hasTail());
    QVERIFY(composer.locationBubble()->x() < composer.recordBubble()->x());
    QVERIFY(composer.recordBubble()->x() < composer.photoBubble()->x());

    // A blank draft sends nothing, neither by the button nor by the shortcut.
    QSignalSpy sending(&store, &Store::sendingChanged);
    QVERIFY(composer.pendingRow()->isHidden());
    QTest::keyClicks(composer.draftEdit(), u"  "_qs);
    QTest::keyClick(composer.draftEdit(), Qt::Key_Return);
    QCOMPARE(store.draft(), u"  \n"_qs);
    QVERIFY(!composer.sendButton()->isEnabled());
    QTest::keyClick(composer.draftEdit(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(sending.count(), 0);

    // A pending file enables it; chips show in store order; a chip removes every entry of its
    // id and its preview.
    store.setPendingFiles({fileRow(71, u"plan.pdf"_qs), fileRow(72, u"nrvoice-note.m4a"_qs),
                           fileRow(71, u"plan.pdf"_qs)});
    QVERIFY(composer.pendingRow()->isVisible());
    QVERIFY(composer.sendButton()->isEnabled());
    QCOMPARE(composer.chips().size(), 3);
    QCOMPARE(composer.chips().at(0)->tile(), PendingFileChip::Tile::Document);
    QCOMPARE(composer.chips().at(1)->tile(), PendingFileChip::Tile::Voice);
    QVERIFY(saveScreenshots(view, u"composer-chips"_qs));
    QTest::mouseClick(composer.chips().at(2)->removeButton(), Qt::LeftButton);
    QCOMPARE(store.pendingFiles().size(), 1);
    QCOMPARE(store.pendingFiles().first().id(), 72);
    QCOMPARE(composer.chips().size(), 1);

    // Eight pending files: attach is disabled; the Photo bubble stays enabled but the store
    // opens no dialog.
    QList<Row> eight;
    for (int i = 0; i < Composer::maximumPendingFiles; ++i)
        eight.append(fileRow(100 + i, QStringLiteral("file%1.txt").arg(i)));
    store.setPendingFiles(eight);
    QVERIFY(!composer.attachButton()->isEnabled());
    QVERIFY(composer.photoBubble()->isEnabled());
    const qsizetype dialogs = alice.dialogs.requests().size();
    QTest::mouseClick(composer.photoBubble(), Qt::LeftButton);
    QCOMPARE(alice.dialogs.requests().size(), dialogs);
    eight.removeLast();
    store.setPendingFiles(eight);
    QVERIFY(composer.attachButton()->isEnabled());
    store.setPendingFiles({});
    QVERIFY(composer.pendingRow()->isHidden());
    QVERIFY(!composer.sendButton()->isEnabled());

    // The emoji toggle shows the panel; hidden and shown again, it keeps its page. An emoji
    // goes to the end of the draft wherever the cursor is.
    QVERIFY(composer.emojiPanel()->isHidden());
    QTest::mouseClick(composer.emojiToggle(), Qt::LeftButton);
    QVERIFY(composer.showEmoji() && composer.emojiPanel()->isVisible());
    QTest::mouseClick(composer.emojiPanel()->chips().at(4), Qt::LeftButton);
    QTest::mouseClick(composer.emojiToggle(), Qt::LeftButton);
    QVERIFY(composer.emojiPanel()->isHidden());
    QTest::mouseClick(composer.emojiToggle(), Qt::LeftButton);
    QCOMPARE(composer.emojiPage(), 4);
    store.setDraft(u"Trip"_qs);
    QTextCursor cursor = composer.draftEdit()->textCursor();
    cursor.setPosition(1);
    composer.draftEdit()->setTextCursor(cursor);
    EmojiGridView& grid = composer.emojiPanel()->grid();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(composer.emojiPanel()->model().index(0, 0)).center());
    const char32_t rocket = 0x1F680;
    QCOMPARE(store.draft(), u"Trip"_qs + QString::fromUcs4(&rocket, 1));
    QCOMPARE(composer.draftEdit()->toPlainText(), store.draft());
    QCOMPARE(composer.draftEdit()->textCursor().position(), 1);
    QVERIFY(composer.sendButton()->isEnabled());
    QVERIFY(saveScreenshots(view, u"composer-emoji"_qs));
    QTest::mouseClick(composer.emojiToggle(), Qt::LeftButton);

    // The field grows to four lines, then scrolls.
    store.setDraft(u"one"_qs);
    QCOMPARE(composer.draftEdit()->visibleLines(), 1);
    const int oneLine = composer.draftEdit()->height();
    store.setDraft(u"1\n2\n3"_qs);
    QCOMPARE(composer.draftEdit()->visibleLines(), 3);
    QVERIFY(composer.draftEdit()->height() > oneLine);
    store.setDraft(u"1\n2\n3\n4\n5\n6"_qs);
    QCOMPARE(composer.draftEdit()->visibleLines(), 4);

    // The Location bubble asks the screen for its location sheet.
    int pickers = 0;
    view.setLocationPickerFactory([&](QWidget* parent, ChatView::LocationSend) {
        ++pickers;
        return new QDialog(parent);
    });
    QTest::mouseClick(composer.locationBubble(), Qt::LeftButton);
    QCOMPARE(pickers, 1);
    QVERIFY(view.showLocation());
    view.setShowLocation(false);
}

void TestComposer::typeAttachAndSend() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, name("ada"), bob, name("bo"));
    QVERIFY(chat > 0);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Composer& composer = composerOf(view);
    Store& store = *alice.store;

    // Typed, then sent with Ctrl+Return; the field empties after the send.
    composer.draftEdit()->setFocus();
    QTest::keyClicks(composer.draftEdit(), u"Hello Bo"_qs);
    QCOMPARE(store.draft(), u"Hello Bo"_qs);
    QVERIFY(composer.sendButton()->isEnabled());
    QTest::keyClick(composer.draftEdit(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(store.draft().isEmpty() && settled(store), transferTimeout);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(composer.draftEdit()->toPlainText(), QString());
    ChatMessageList seen = messagesOf(bob, chat);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().text, u"Hello Bo"_qs);

    // Typing on while the next one is on its way: the sent text leaves the field, what was
    // typed after it stays with the caret where it was.
    QTest::keyClicks(composer.draftEdit(), u"Are you in?"_qs);
    const QMetaObject::Connection typeOn = connect(&store, &Store::sendingChanged, this, [&] {
        if (!store.sending())
            return;
        QTest::keyClicks(composer.draftEdit(), u" Tonight"_qs);
        QTextCursor caret = composer.draftEdit()->textCursor();
        caret.setPosition(int(store.draft().size()) - 2);
        composer.draftEdit()->setTextCursor(caret);
    });
    QTest::keyClick(composer.draftEdit(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!store.draft().startsWith(u"Are") && settled(store), transferTimeout);
    disconnect(typeOn);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(store.draft(), u" Tonight"_qs);
    QCOMPARE(composer.draftEdit()->toPlainText(), u" Tonight"_qs);
    QCOMPARE(composer.draftEdit()->textCursor().position(), 6);
    QCOMPARE(messagesOf(bob, chat).size(), 2);
    store.setDraft(QString());

    // A file through the attach button and a photo through the Photo bubble.
    const QString document = m_files->filePath(u"notes.txt"_qs);
    const QString photo = m_files->filePath(u"beach.png"_qs);
    {
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Bring sunscreen.\n");
        QFile picture(photo);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(30, 140, 220));
        picture.write(encodedImage(image, "PNG"));
    }
    // While the upload runs, attach shows the spinner and neither attach nor send acts.
    bool attachWhileUploading = true;
    bool spinnerWhileUploading = false;
    bool sendWhileUploading = true;
    const QMetaObject::Connection watch = connect(&store, &Store::uploadingChanged, this, [&] {
        if (!store.uploading())
            return;
        attachWhileUploading = composer.attachButton()->isEnabled();
        spinnerWhileUploading = composer.attachSpinner()->isVisible();
        sendWhileUploading = composer.sendButton()->isEnabled();
    });
    QTest::mouseClick(composer.attachButton(), Qt::LeftButton);
    QCOMPARE(alice.dialogs.requests().last().filter, FileDialogs::Filter::AnyFile);
    QVERIFY(alice.dialogs.choose(document));
    QTRY_VERIFY_WITH_TIMEOUT(spinnerWhileUploading && !store.uploading(), transferTimeout);
    disconnect(watch);
    QVERIFY(!attachWhileUploading);
    QVERIFY(!sendWhileUploading);
    QVERIFY(composer.attachButton()->isVisible());
    QTest::mouseClick(composer.photoBubble(), Qt::LeftButton);
    QCOMPARE(alice.dialogs.requests().last().filter, FileDialogs::Filter::Images);
    QVERIFY(alice.dialogs.choose(photo));
    QTRY_VERIFY_WITH_TIMEOUT(!store.uploading() && store.pendingFiles().size() == 2,
                             transferTimeout);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QCOMPARE(composer.chips().size(), 2);
    QCOMPARE(composer.chips().at(0)->tile(), PendingFileChip::Tile::Document);
    QTRY_COMPARE(composer.chips().at(1)->tile(), PendingFileChip::Tile::Picture);
    QVERIFY(saveScreenshots(view, u"composer-attached"_qs));

    // Sent with the button, without text; the other account receives both.
    // While it is sent the spinner shows, the bubbles and the remove buttons rest, and the
    // field stays editable.
    bool sendSpinner = false;
    bool bubbleWhileSending = true;
    bool removeWhileSending = true;
    bool fieldWhileSending = false;
    const QMetaObject::Connection sendWatch = connect(&store, &Store::sendingChanged, this, [&] {
        if (!store.sending())
            return;
        sendSpinner = composer.sendSpinner()->isVisible();
        bubbleWhileSending = composer.photoBubble()->isEnabled();
        removeWhileSending = composer.chips().first()->removeButton()->isEnabled();
        fieldWhileSending = composer.draftEdit()->isEnabled();
    });
    QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sendSpinner && settled(store) && store.pendingFiles().isEmpty(),
                             transferTimeout);
    disconnect(sendWatch);
    QVERIFY(!bubbleWhileSending);
    QVERIFY(!removeWhileSending);
    QVERIFY(fieldWhileSending);
    QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
    QVERIFY(composer.pendingRow()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(bob, chat)) == 2, transferTimeout);
}

void TestComposer::draftStaysAcrossConversationsAndRestarts() {
    TwoConversations people(m_server->baseUrl());
    QVERIFY(people.start(name("al"), name("bea"), name("cy")));
    StoreHarness& alice = people.alice;
    const qint64 first = people.first;
    const qint64 second = people.second;
    {
        Screen screen(*alice.store);
        ChatView& view = screen.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        DraftEdit& field = *composerOf(view).draftEdit();
        QTest::keyClicks(&field, u"See you at eight"_qs);
        open(alice, second);
        QCOMPARE(field.toPlainText(), QString());
        QTest::keyClicks(&field, u"for Cy"_qs);
        open(alice, first);
        QCOMPARE(field.toPlainText(), u"See you at eight"_qs);
        // Typing goes on where the text ends.
        QTest::keyClicks(&field, u"!"_qs);
        QCOMPARE(alice.store->draft(), u"See you at eight!"_qs);
    }
    alice.relaunch();
    QVERIFY(!finish(alice.store->restore()));
    QVERIFY(alice.store->user());
    open(alice, first);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    QCOMPARE(composerOf(view).draftEdit()->toPlainText(), u"See you at eight!"_qs);
    open(alice, second);
    QCOMPARE(composerOf(view).draftEdit()->toPlainText(), u"for Cy"_qs);
}

// The keys' way through the composer: the chips' remove buttons in the Tab order where the chips
// stand, ringed and named for their files; a send from the keyboard leaves the caret in the
// field; Escape from the emoji panel gives the keys back where they came from, ringed.
void TestComposer::keysInTheComposer() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, name("kai"), bob, name("kobe"));
    QVERIFY(chat > 0);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    Composer& composer = composerOf(view);
    Store& store = *alice.store;
    const auto focused = [] {
        return QApplication::focusWidget();
    };
    const auto tab = [&](Qt::Key key) {
        QTest::keyClick(focused(), key);
    };

    store.setPendingFiles({fileRow(901, u"a.txt"_qs), fileRow(902, u"b​.txt"_qs)});
    QCOMPARE(composer.chips().size(), 2);
    QAbstractButton* first = composer.chips().at(0)->removeButton();
    QAbstractButton* second = composer.chips().at(1)->removeButton();
    // Named for what they do and which file, in the interface language, the name as it shows.
    QCOMPARE(first->accessibleName(), u"Remove \u2068a.txt\u2069"_qs);
    QCOMPARE(second->accessibleName(), u"Remove \u2068b.txt\u2069"_qs);

    // From the messages, Tab reaches the chips first, then the bubbles; Shift+Tab goes back.
    MessageListView& messages = view.messageList().view();
    messages.setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), &messages);
    tab(Qt::Key_Tab);
    QCOMPARE(focused(), first);
    QVERIFY(showsFocusRing(*first));
    tab(Qt::Key_Tab);
    QCOMPARE(focused(), second);
    tab(Qt::Key_Tab);
    QCOMPARE(focused(), composer.locationBubble());
    tab(Qt::Key_Backtab);
    tab(Qt::Key_Backtab);
    QCOMPARE(focused(), first);
    QVERIFY(saveScreenshots(view, u"composer-chip-focus"_qs));
    tab(Qt::Key_Backtab);
    QCOMPARE(focused(), &messages);

    // Space on a remove button removes its file; the keys stay in the row, on the next chip.
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Space);
    QCOMPARE(store.pendingFiles().size(), 1);
    QCOMPARE(store.pendingFiles().first().id(), 902);
    QAbstractButton* left = composer.chips().at(0)->removeButton();
    QCOMPARE(focused(), left);
    QVERIFY(showsFocusRing(*left));
    tab(Qt::Key_Tab);
    QCOMPARE(focused(), composer.locationBubble());
    store.setPendingFiles({});

    // In the interface language, also when it changes under the chips; a file whose name
    // shows nothing is named as the message shows it, not as a conversation.
    X11Keys keys([&](std::chrono::milliseconds step) { alice.clock.advance(step); });
    store.setPendingFiles(
        {fileRow(903, u"c.txt"_qs), fileRow(904, u"\u200b\u2066"_qs), fileRow(905, u"e.txt"_qs)});
    QCOMPARE(composer.chips().at(1)->removeButton()->accessibleName(),
             u"Remove \u2068attachment\u2069"_qs);
    // As the application tells its windows.
    const auto changeLanguage = [&](const QString& language) {
        AppSettings::shared().setLanguage(language);
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(&view, &change);
    };
    changeLanguage(u"ar"_qs);
    QCOMPARE(composer.chips().first()->removeButton()->accessibleName(),
             u"إزالة \u2068c.txt\u2069"_qs);
    changeLanguage(u"en"_qs);
    QCOMPARE(composer.chips().first()->removeButton()->accessibleName(),
             u"Remove \u2068c.txt\u2069"_qs);

    // Space held on a remove button removes its file alone, not the next ones the keys move on
    // to with its repeats.
    composer.chips().first()->removeButton()->setFocus(Qt::TabFocusReason);
    keys.hold(Qt::Key_Space, 1500ms);
    QCOMPARE(store.pendingFiles().size(), 2);
    QCOMPARE(store.pendingFiles().first().id(), 904);
    store.setPendingFiles({});

    // Sent with Space or Return on the send button: the caret is back in the field, and the
    // next letter typed is the next message's.
    composer.draftEdit()->setFocus();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClicks(composer.draftEdit(), u"By keys"_qs);
        composer.sendButton()->setFocus(Qt::TabFocusReason);
        const qsizetype sent = messagesOf(bob, chat).size();
        QTest::keyClick(composer.sendButton(), key);
        QTRY_VERIFY_WITH_TIMEOUT(store.draft().isEmpty() && settled(store), transferTimeout);
        QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
        QCOMPARE(focused(), composer.draftEdit());
        tab(Qt::Key_H);
        QCOMPARE(store.draft(), u"h"_qs);
        QCOMPARE(messagesOf(bob, chat).size(), sent + 1);
        store.setDraft(QString());
    }

    // Held on the send button, Return sends at once and Space when let go, once each; their
    // repeats type nothing into the field the keys went back to.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyClicks(composer.draftEdit(), u"Held"_qs);
        composer.sendButton()->setFocus(Qt::TabFocusReason);
        const qsizetype sent = messagesOf(bob, chat).size();
        QSignalSpy sending(&store, &Store::sendingChanged);
        keys.hold(key, 2s);
        QTRY_VERIFY_WITH_TIMEOUT(sending.size() >= 2 && settled(store), transferTimeout);
        QVERIFY2(!store.error(), qPrintable(store.error().value_or(QString())));
        QCOMPARE(store.draft(), QString());
        QCOMPARE(focused(), composer.draftEdit());
        QCOMPARE(messagesOf(bob, chat).size(), sent + 1);
    }

    // The emoji panel opened from the keyboard; Escape inside it gives the keys back to the
    // toggle, with its ring.
    composer.emojiToggle()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(composer.emojiToggle(), Qt::Key_Space);
    QVERIFY(composer.showEmoji());
    composer.emojiPanel()->chips().first()->setFocus(Qt::BacktabFocusReason);
    QCOMPARE(focused(), composer.emojiPanel()->chips().first());
    tab(Qt::Key_Escape);
    QVERIFY(!composer.showEmoji());
    QTRY_COMPARE(focused(), composer.emojiToggle());
    QVERIFY(showsFocusRing(*composer.emojiToggle()));
    QVERIFY(saveScreenshots(view, u"composer-emoji-escape"_qs));
}

QTEST_MAIN(TestComposer)
#include "test_composer.moc"
