// Message rows against the development server over real TLS: one account sends a text with a
// link and a mention, a photo, a file and a location; the other sees each row and uses it
// (link, mention, zoom, save, map, copy, select, delete), a second device of the reader sees
// rows it cannot open, and map tiles come from a local tile server that records what it was
// asked. Screenshots of every row kind, light and dark, left to right and right to left.

#include "tests/support/screenshots.h"
#include "../store/devserver_accounts.h"

#include "conversation/attachment_images.h"
#include "conversation/attachment_views.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/draft_edit.h"
#include "conversation/message_delegate.h"
#include "conversation/message_list.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_menu.h"
#include "conversation/message_text_selection.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "services/localization.h"
#include "services/network.h"
#include "tests/conversation/message_list_points.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_position.h"
#include "tests/support/screen_fakes.h"
#include "tests/support/scripted_https_server.h"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nerio;
using namespace nerio::test;
using Part = MessageRowLayout::Part;

namespace {

// Sends the draft `text` with what is pending from `harness`'s open conversation.
void send(StoreHarness& harness, const QString& text) {
    // A failed check in this helper returns from the helper alone. The test that called it runs
    // on, although Qt Test has already recorded the failure.
    harness.store->setDraft(text);
    const std::optional<QString> failure = finish(harness.store->send());
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

// Attaches the file at `path` to `harness`'s draft through the store's open dialog.
void attach(StoreHarness& harness, const QString& path, bool picture) {
    // The count is taken before the dialog opens, because the file joins the draft some time after
    // it is chosen. With one file pending, the wait ends when there are two, so several files can
    // be attached to one draft in turn.
    const qsizetype before = harness.store->pendingFiles().size();
    harness.store->attachFile(picture);
    QVERIFY(harness.dialogs.choose(path));
    QTRY_VERIFY_WITH_TIMEOUT(harness.store->pendingFiles().size() == before + 1, 20000);
    QVERIFY2(!harness.store->error(), qPrintable(harness.store->error().value_or(QString())));
}

// Made to be polled by the QTRY macros: each call that finds too few messages loads once more, and
// a call that finds enough makes no request. The outcome of the load is ignored, so a failed one
// simply leads to the next try. More messages than `count` also pass.
bool received(StoreHarness& harness, qint64 conversation, qsizetype count) {
    if (harness.store->messages().size() < count)
        finish(harness.store->loadMessages(conversation, false));
    return harness.store->messages().size() >= count;
}

// Encodes the picture in memory, so each test chooses its size and colour without image files on
// disk.
QByteArray png(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // White lines at every twentieth row keep the picture from being one flat colour. At a height
    // of 400 they fall on rows 0, 20 and so on up to 380, which makes twenty.
    for (int y = 0; y < size.height(); y += 20)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The first message of `store` for which `test` holds.
template <typename Test> const ChatMessage* findMessage(const Store& store, Test test) {
    // The result points into the store's own list and holds only while that list stays as it is.
    // Copy the id or the attachment before anything that sends, loads or deletes.
    for (const ChatMessage& message : store.messages()) {
        if (test(message))
            return &message;
    }
    return nullptr;
}

// Null stands both for a missing menu and for a missing action. A check that an action is absent
// therefore says something only after the menu itself has been checked.
QAction* action(QMenu* menu, const QString& name) {
    return menu ? menu->findChild<QAction*>(name) : nullptr;
}

} // namespace

// Catches what the client hands to the desktop to open.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // Links in the order they were opened. The list grows through the whole run, so a test that
    // compares all of it has to clear it first or count what came before.
    QList<QUrl> opened;

public slots:
    // Must stay a slot that takes one QUrl: QDesktopServices finds it at run time by the name
    // "open" given in initTestCase, so the compiler would not notice a renamed one.
    void open(const QUrl& url) { opened.append(url); }
};

// Qt Test runs initTestCase first, then the test slots in the order declared here, then
// cleanupTestCase. Both servers live through all of them, so accounts and tile hits add up: each
// test takes user names of its own, and the last one a map place of its own.
class TestMessageRowsDevServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyRowKindEndToEnd();
    void menuOpensBesideTheBubble();
    void rowsThisDeviceCannotOpen();
    void previewsOnlyForPhotosInSight();
    void cardTilesThatAreNotTilesAreNotAskedForOnEveryPaint();

private:
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ScriptedHttpsServer> m_tiles;
    QTemporaryDir m_folder;
    LinkCatcher m_links;
};

// Starts both servers, then publishes their addresses and certificate authorities through the
// environment. This has to come before the first StoreHarness or map tile source, which are made
// in the tests.
void TestMessageRowsDevServer::initTestCase() {
    // Moves the standard data and settings folders to Qt's test locations, so that a run leaves
    // the files of the person at this machine alone.
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.184"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_tiles = std::make_unique<ScriptedHttpsServer>(QHostAddress(u"127.0.0.185"_qs));
    QVERIFY(m_tiles->isListening());
    // The answer for tile paths that have no reply of their own. The last test sets replies for
    // its paths and leaves this one in place.
    m_tiles->setDefaultReply(ScriptedReply{
        200, {{"Content-Type", "image/png"}}, png(QSize(256, 256), QColor(170, 210, 160))});
    // Both authorities in one file: the development server's and the tile server's.
    QFile authorities(m_folder.filePath(u"authorities.pem"_qs));
    QFile server(m_server->authorityFile());
    QFile tiles(m_tiles->authorityFile());
    QVERIFY(authorities.open(QIODevice::WriteOnly) && server.open(QIODevice::ReadOnly) &&
            tiles.open(QIODevice::ReadOnly));
    // The line break between the two keeps the end marker of the first certificate and the begin
    // marker of the second on separate lines, even if the first file does not end with one.
    authorities.write(server.readAll() + '\n' + tiles.readAll());
    // Closing writes out what is still buffered. Without it a client could read a file that is cut
    // short.
    authorities.close();
    qputenv(extraAuthorityVariable, authorities.fileName().toLocal8Bit());
    qputenv(MapTileSource::baseVariable, m_tiles->base().toString().toLocal8Bit());
    // From here on QDesktopServices::openUrl calls the catcher for both schemes, so no browser
    // starts during the tests and each opened link can be compared.
    QDesktopServices::setUrlHandler(u"https"_qs, &m_links, "open");
    QDesktopServices::setUrlHandler(u"http"_qs, &m_links, "open");
}

// The handlers refer to a member of this object, so they are taken back before it is destroyed.
void TestMessageRowsDevServer::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(u"https"_qs);
    QDesktopServices::unsetUrlHandler(u"http"_qs);
}

// One long story whose steps build on each other: the ids are collected once near the start, the
// reader's reply is deleted on the server halfway, and the message counts waited for include all
// that was sent before. A step moved or added in between can change what later ones find.
void TestMessageRowsDevServer::everyRowKindEndToEnd() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    StoreHarness cleo(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"ann.rows"_qs, bob, u"ben.rows"_qs);
    QVERIFY(chat > 0);
    // Cleo takes no part in the chat. Her account has to exist so that the mention in the text can
    // lead to a conversation with her at the end.
    signIn(cleo, u"cleo.rows"_qs, true);

    // Alice sends a text with a link and a mention, a photo, a file and a place.
    const QString text = u"Read https://example.org/guide?page=2 then ask @cleo.rows."_qs;
    // The link is piece 0 of this text and the mention piece 1, which is how the clicks below
    // address them.
    send(alice, text);
    const QString photoPath = alice.folder.filePath(u"beach.png"_qs);
    {
        // The inner block closes the file at its end, so the whole picture is on disk before the
        // store reads it.
        QFile photo(photoPath);
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(png(QSize(300, 400), QColor(40, 110, 200)));
    }
    attach(alice, photoPath, true);
    send(alice, QString());
    // The angle brackets in the name would show if it were handled as markup or altered on the
    // way. The save dialog has to propose exactly this name later.
    const QString reportPath = alice.folder.filePath(u"report <1>.txt"_qs);
    // Every line carries its own number, so a lost, repeated or swapped block would change the
    // result. The 5000 lines make 118,890 bytes: 20 for the fixed part of each line, plus 18,890
    // digits.
    QByteArray report;
    for (int i = 0; i < 5000; ++i)
        report += QByteArray::number(i) + " line of the report\n";
    {
        QFile file(reportPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(report);
    }
    attach(alice, reportPath, false);
    send(alice, QString());
    // The draft goes out with the coordinates as the note of the place, which is read back from
    // the received message below.
    alice.store->setDraft(u"Lunch here"_qs);
    QVERIFY(!finish(alice.store->send(41.3111, 69.2797)));
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));

    // These 3,900 bytes are no real audio. That is enough because the reader's player in this test
    // only records what it is given, to be compared with these bytes.
    const QByteArray voice = QByteArray("a voice note, as bytes of a recording. ").repeated(100);
    const std::optional<QString> voiceFailure = finish(alice.store->captureVoiceSender()(voice));
    QVERIFY2(!voiceFailure, qPrintable(voiceFailure.value_or(QString())));

    // Another picture, its key left out of the message.
    attach(alice, photoPath, true);
    // The upload is genuine; only the copied row that goes into the message lacks its key. The
    // reader thus gets a picture it can list but not decrypt.
    Row keyless = alice.store->pendingFiles().first();
    keyless.value().remove(u"key"_qs);
    QVERIFY(!finish(
        alice.store->send(std::nullopt, std::nullopt, std::nullopt, QList<Row>{keyless}, true)));
    // The changed copy was passed to send directly, so the draft is emptied here to keep the
    // original upload out of later messages.
    alice.store->setPendingFiles({});

    open(bob, chat);
    // Six from Alice: text, photo, file, place, voice note and the picture without a key. The
    // reader's reply then makes seven.
    QTRY_VERIFY_WITH_TIMEOUT(received(bob, chat, 6), 20000);
    send(bob, u"Deal, see you there"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(received(bob, chat, 7), 20000);

    ScreenFakes screens;
    // The view works on the store and the fakes by reference. Both are declared before it, so they
    // are still there when it is destroyed.
    ChatView view(*bob.store, screens.dependencies(), false);
    view.resize(760, 1400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MessageList& list = view.messageList();
    const qint64 aliceId = alice.store->user()->id();
    const ChatMessage* said =
        findMessage(*bob.store, [&](const ChatMessage& m) { return m.text == text; });
    // Two of the messages hold a single picture, and only the key tells them apart: this search
    // asks for one that has it, the next for one that lacks it.
    const ChatMessage* photo = findMessage(*bob.store, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && ChatView::imageFile(m.attachments.first()) &&
               !m.attachments.first().string(u"key").isEmpty();
    });
    const ChatMessage* unopenable = findMessage(*bob.store, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && m.attachments.first().string(u"key").isEmpty();
    });
    const ChatMessage* file = findMessage(*bob.store, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && !ChatView::imageFile(m.attachments.first()) &&
               !ChatView::voiceFile(m.attachments.first());
    });
    const ChatMessage* place = findMessage(*bob.store, [](const ChatMessage& m) {
        return ChatView::locationMessage(m.text).has_value();
    });
    const ChatMessage* own = findMessage(
        *bob.store, [&](const ChatMessage& m) { return m.sender == bob.store->user()->id(); });
    const ChatMessage* spoken = findMessage(*bob.store, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && ChatView::voiceFile(m.attachments.first());
    });
    QVERIFY(said && photo && file && place && own && unopenable && spoken);
    // Ids and attachment rows are copied out now, because the sends, loads and deletes below may
    // move or remove the messages these pointers refer to.
    const qint64 spokenId = spoken->id;
    const qint64 unopenableId = unopenable->id;
    const Row unopenableFile = unopenable->attachments.first();
    QCOMPARE(said->sender, aliceId);
    const qint64 saidId = said->id;
    const qint64 photoId = photo->id;
    const qint64 fileId = file->id;
    const qint64 placeId = place->id;
    const qint64 ownId = own->id;
    const Row photoFile = photo->attachments.first();
    QCOMPARE(ChatView::locationMessage(place->text)->note, u"Lunch here"_qs);

    // Others' bubbles on the left, the reader's own on the right.
    const auto layoutOf = [&](qint64 id) {
        // The row is looked up from the id on each call, so the result follows messages that move
        // and a layout direction that changes. Positions in the layout count from the left edge of
        // the content column, not of the window.
        return list.view().messageDelegate().layoutFor(list.model().index(list.model().rowOf(id)));
    };
    QVERIFY(!layoutOf(saidId)->own());
    QCOMPARE(layoutOf(saidId)->bubble().left(), 0);
    QVERIFY(layoutOf(ownId)->own());
    QCOMPARE(layoutOf(ownId)->bubble().right(), list.view().messageDelegate().contentWidth());

    // Photos in sight get their previews, and the tiles of the card are asked for.
    QTRY_VERIFY_WITH_TIMEOUT(bob.store->previews().contains(photoFile.id()), 20000);
    // The card is covered by a block of two by two tiles, starting at the one that holds the
    // place. If that were x 100 and y 50, the paths would be /15/100/50.png, /15/101/50.png,
    // /15/100/51.png and /15/101/51.png.
    const LocationCard::TileNumbers tile = *LocationCard::tile(41.3111, 69.2797, 15);
    const QList<QByteArray> tilePaths{
        QStringLiteral("/15/%1/%2.png").arg(tile.x).arg(tile.y).toUtf8(),
        QStringLiteral("/15/%1/%2.png").arg(tile.x + 1).arg(tile.y).toUtf8(),
        QStringLiteral("/15/%1/%2.png").arg(tile.x).arg(tile.y + 1).toUtf8(),
        QStringLiteral("/15/%1/%2.png").arg(tile.x + 1).arg(tile.y + 1).toUtf8()};
    for (const QByteArray& path : tilePaths)
        QTRY_VERIFY_WITH_TIMEOUT(m_tiles->hits(path) >= 1, 20000);
    QVERIFY(m_tiles->requests().first().header("User-Agent").startsWith("NerioMessenger/"));
    // Nothing may be under way when the requests are counted. A tile still on its way would be
    // missing from the screenshots, and a late request would break the comparison after them.
    QTRY_VERIFY(MapTileSource::shared().pendingCount() == 0);
    QTRY_VERIFY(!MapTileSource::shared().tile({15, tile.x + 1, tile.y + 1}).isNull());
    const qsizetype tileRequests = m_tiles->requests().size();
    // A photo this device has no key for shows why, and a click tries again.
    const QString noKey = u"Attachment encryption key unavailable"_qs;
    QTRY_COMPARE(list.images().photoFailure(unopenableFile), noKey);
    list.view().scrollToEnd(false);
    QVERIFY(saveScreenshots(view, u"message-rows"_qs));
    view.setLayoutDirection(Qt::RightToLeft);
    QTRY_VERIFY(layoutOf(ownId)->bubble().left() == 0);
    QVERIFY(saveScreenshots(view, u"message-rows-rtl"_qs));
    // Tiles that arrived are kept: painting the card again asks for none.
    QCOMPARE(m_tiles->requests().size(), tileRequests);
    view.setLayoutDirection(Qt::LeftToRight);
    view.resize(760, 700);
    // The first failure has been waited for above, so this spy, created after it, counts only what
    // the click sets off.
    QSignalSpy failures(bob.store.get(), &Store::previewErrorsChanged);
    clickPart(list, unopenableId, Part::Photo, 0);
    QVERIFY(!list.zoomSheet());
    QTRY_VERIFY(failures.count() >= 2); // cleared, then failed again
    QCOMPARE(list.images().photoFailure(unopenableFile), noKey);

    // The link opens in the browser and opens no menu.
    clickPart(list, saidId, Part::Piece, 0);
    QCOMPARE(m_links.opened, QList<QUrl>{QUrl(u"https://example.org/guide?page=2"_qs)});
    QCOMPARE(view.menuMessage(), std::nullopt);

    // Dragging over the text selects it, opens nothing, and the copy shortcut copies it.
    {
        // Found before the drag, as it is both where the drag ends and a place where a plain click
        // would open the link.
        const QPoint link = pointOf(list, saidId, Part::Piece, 0);
        const QModelIndex row = list.model().index(list.model().rowOf(saidId));
        // Adds up the content's place in the viewport, the text's place in the content and a small
        // step of 1 pixel right and 8 down, which lands at the start of the first line. The mouse
        // events need viewport coordinates.
        const QPoint start =
            (list.view().messageDelegate().contentOrigin(row, list.view().visualRect(row)) +
             layoutOf(saidId)->textOrigin() + QPointF(1, 8))
                .toPoint();
        QWidget* viewport = list.view().viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        // The first move goes 20 pixels, beyond Qt's usual drag distance of 10, so that the press
        // is taken as a drag before the pointer reaches the link.
        QTest::mouseMove(viewport, QPoint(start.x() + 20, start.y()));
        QTest::mouseMove(viewport, link);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, link);
        const QString selected = list.textSelection().selectedText();
        // Where in the link the drag ends depends on the font, so the exact selection is not
        // known. It has to reach at least 16 characters, into the host name, and to be an unbroken
        // beginning of the text.
        QVERIFY2(selected.startsWith(u"Read https://exa"_qs), qPrintable(selected));
        QVERIFY(text.startsWith(selected));
        QCOMPARE(view.menuMessage(), std::nullopt);
        QCOMPARE(m_links.opened.size(), 1);
        // Key events are handled by the widget they are sent to, and the copy shortcut belongs to
        // the list, so the list takes the focus first.
        list.view().setFocus();
        QTest::keySequence(&list.view(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
        QVERIFY(saveScreenshots(view, u"message-rows-text-selected"_qs));
        // A click elsewhere clears it.
        clickPart(list, ownId, Part::Row);
        QVERIFY(list.textSelection().selectedText().isEmpty());
        // The click that cleared the selection also opened the menu of that row. It is closed so
        // the next step starts without one.
        view.messageMenu().openMenu()->close();
    }

    // A click beside the controls opens the menu below the row: Copy and Select, no Delete
    // for another's message.
    clickPart(list, saidId, Part::Row);
    QCOMPARE(view.menuMessage(), std::optional(saidId));
    QMenu* menu = view.messageMenu().openMenu();
    QVERIFY(menu && menu->isVisible());
    QVERIFY(action(menu, u"copy"_qs) && action(menu, u"select"_qs));
    QVERIFY(!action(menu, u"delete"_qs));
    QVERIFY(!action(menu, u"deleteSelected"_qs));
    // With no text selected, Copy takes the whole message, and triggering it also ends the menu.
    action(menu, u"copy"_qs)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(view.menuMessage(), std::nullopt);

    // Select outlines the row; the menu then offers Deselect and Delete selected.
    clickPart(list, saidId, Part::Row);
    action(view.messageMenu().openMenu(), u"select"_qs)->trigger();
    QCOMPARE(view.selectedMessages(), QSet<qint64>{saidId});
    QVERIFY(saveScreenshots(view, u"message-rows-selected"_qs));
    // The photo is not selected, so its menu still says Select, yet it offers Delete selected:
    // that entry depends on the view's selection and not on the row the menu belongs to.
    view.messageMenu().openContextMenu(photoId, QPoint(10, 10));
    QVERIFY(action(view.messageMenu().openMenu(), u"deleteSelected"_qs));
    QCOMPARE(action(view.messageMenu().openMenu(), u"select"_qs)->text(), u"Select"_qs);
    view.messageMenu().openMenu()->close();

    // Escape closes the menu a click opened, and the caret is still where the person writes:
    // the click did not take it into the list.
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QWidget* draft = qobject_cast<Composer*>(view.composer())->draftEdit();
    view.focusComposer();
    QTRY_COMPARE(QApplication::focusWidget(), draft);
    clickPart(list, saidId, Part::Row);
    // A guarded pointer, because the menu may be deleted once it closes. The wait below accepts
    // both a hidden menu and a deleted one.
    QPointer<QMenu> popover = view.messageMenu().openMenu();
    QVERIFY(popover && popover->isVisible());
    QTest::keyClick(popover, Qt::Key_Escape);
    QTRY_VERIFY(!popover || !popover->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), draft);

    // The photo opens enlarged, whole, in a sheet of at least 640 × 480.
    clickPart(list, photoId, Part::Photo, 0);
    PhotoZoomSheet* sheet = list.zoomSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->image().size(), QSize(300, 400));
    const QRectF picture = sheet->pictureRect();
    QVERIFY(sheet->width() >= 640 && sheet->height() >= 480);
    QVERIFY(QRectF(sheet->rect()).contains(picture));
    // The photo is 300 by 400, a ratio of 0.75, which the enlarged picture has to keep. The
    // tolerance leaves room for rounding to pixels.
    QVERIFY(std::abs(picture.width() / picture.height() - 0.75) < 0.01);
    QVERIFY(saveScreenshots(*sheet, u"message-photo-zoom"_qs));
    // Escape closes it, and what the person types next lands in the message field.
    QTRY_VERIFY(sheet->isActiveWindow());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!list.zoomSheet());
    QTRY_COMPARE(QApplication::focusWidget(), draft);
    QVERIFY(view.isActiveWindow());

    // The file button saves the file, byte for byte; so does the photo's save button.
    clickPart(list, fileId, Part::File, 0);
    QTRY_COMPARE(bob.dialogs.pending(), 1);
    QCOMPARE(bob.dialogs.requests().last().proposedName, u"report <1>.txt"_qs);
    const QString saved = m_folder.filePath(u"saved-report.txt"_qs);
    QVERIFY(bob.dialogs.choose(saved));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), 20000);
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QCOMPARE(savedFile.readAll(), report);
    clickPart(list, photoId, Part::SaveImage, 0);
    QTRY_COMPARE(bob.dialogs.pending(), 1);
    QCOMPARE(bob.dialogs.requests().last().proposedName, u"beach.png"_qs);
    // Only the proposed name matters here. Cancelling leaves no dialog pending and writes no file.
    QVERIFY(bob.dialogs.cancel());

    // The voice note plays.
    clickPart(list, spokenId, Part::Voice, 0);
    // The list must hold exactly one entry, so the note has to play once, with the same bytes
    // Alice recorded.
    QTRY_COMPARE_WITH_TIMEOUT(bob.player.played(), QList<QByteArray>{voice}, 20000);

    // The card opens the map over https.
    m_links.opened.clear();
    clickPart(list, placeId, Part::LocationCard);
    QCOMPARE(m_links.opened, QList<QUrl>{QUrl(u"https://maps.apple.com/?ll=41.3111,69.2797"_qs)});
    QCOMPARE(view.menuMessage(), std::nullopt);

    // A refused delete keeps the message and tells why.
    API api(bob.serverBase);
    // Deletes the message on the server directly, with the reader's own session and without
    // telling the store. The store still shows it, and its own attempt below is then refused.
    api.setToken(bob.store->sessionToken());
    QVERIFY(!outcome(api.request(endpoints::messagesDelete(ownId))).failed());
    clickPart(list, ownId, Part::Row);
    QAction* remove = action(view.messageMenu().openMenu(), u"delete"_qs);
    QVERIFY(remove);
    remove->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(bob.store->error().has_value(), 20000);
    QVERIFY(findMessage(*bob.store, [&](const ChatMessage& m) { return m.id == ownId; }));
    // The error was expected. It is cleared because later steps check that the store has none.
    bob.store->setError(std::nullopt);

    // Clicking a second row moves the menu there.
    clickPart(list, saidId, Part::Row);
    clickPart(list, placeId, Part::Row);
    QCOMPARE(view.menuMessage(), std::optional(placeId));
    view.messageMenu().openMenu()->close();
    QCOMPARE(view.menuMessage(), std::nullopt);

    // Delete selected deletes the reader's own selected messages only; others' stay selected.
    action(
        view.messageMenu().menuFor(
            *findMessage(*bob.store, [&](const ChatMessage& m) { return m.id == saidId; }), &view),
        u"deleteSelected"_qs)
        ->trigger();
    QCOMPARE(view.selectedMessages(), QSet<qint64>{saidId});
    send(bob, u"First of mine"_qs);
    send(bob, u"Second of mine"_qs);
    // Nine counts the seven from before, including the reply whose deletion was refused, and these
    // two. They are the newest, so they stand last in the list.
    QTRY_VERIFY_WITH_TIMEOUT(received(bob, chat, 9), 20000);
    const qint64 mine1 = bob.store->messages().at(bob.store->messages().size() - 2).id;
    const qint64 mine2 = bob.store->messages().last().id;
    for (const qint64 id : {mine1, mine2}) {
        clickPart(list, id, Part::Row);
        action(view.messageMenu().openMenu(), u"select"_qs)->trigger();
    }
    // The parentheses around the set are needed: without them the preprocessor would take its
    // commas as separators between macro arguments.
    QCOMPARE(view.selectedMessages(), (QSet<qint64>{saidId, mine1, mine2}));
    clickPart(list, photoId, Part::Row);
    action(view.messageMenu().openMenu(), u"deleteSelected"_qs)->trigger();
    // The deleted ids leave the selection at once, while the messages themselves go only after the
    // server has answered, hence the wait that follows.
    QCOMPARE(view.selectedMessages(), QSet<qint64>{saidId});
    QTRY_VERIFY_WITH_TIMEOUT(
        !findMessage(*bob.store,
                     [&](const ChatMessage& m) { return m.id == mine1 || m.id == mine2; }),
        20000);
    QVERIFY2(!bob.store->error(), qPrintable(bob.store->error().value_or(QString())));

    // The mention opens the direct conversation with that person, and the selection of the
    // conversation left behind is gone.
    QCOMPARE(view.selectedMessages(), QSet<qint64>{saidId});
    clickPart(list, saidId, Part::Piece, 1);
    QTRY_VERIFY_WITH_TIMEOUT(bob.store->selected() && *bob.store->selected() != chat, 20000);
    // The selected conversation changes before its contents are there. The new one is ready when
    // the old messages are gone and its members, Cleo among them, have loaded; with nothing
    // written in it yet, a search that accepts any message finds none.
    QTRY_VERIFY_WITH_TIMEOUT(
        findMessage(*bob.store, [](const ChatMessage&) { return true; }) == nullptr &&
            std::any_of(
                bob.store->members().cbegin(), bob.store->members().cend(),
                [](const Row& member) { return member.string(u"username") == u"cleo.rows"_qs; }),
        20000);
    QVERIFY(view.selectedMessages().isEmpty());
    QVERIFY2(!bob.store->error(), qPrintable(bob.store->error().value_or(QString())));
}

// Goes through eight messages in both directions, sixteen rounds in all. Each round opens the menu
// by click and by key and then clicks the free space, and closes each menu before going on, since
// the next check expects none open.
void TestMessageRowsDevServer::menuOpensBesideTheBubble() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"ann.menu"_qs, bob, u"ben.menu"_qs);
    QVERIFY(chat > 0);
    open(bob, chat);

    // Each writes a text, a photo alone, a place and a voice note.
    enum class Kind { Text, Photo, Place, Voice };
    // Indexed by the enum's value further down, so the pairs have to stay in the order of the
    // enumerators.
    const QList<std::pair<Kind, QString>> kinds{
        {Kind::Text, u"text"_qs}, {Kind::Photo, u"photo"_qs}, {Kind::Place, u"place"_qs},
        {Kind::Voice, u"voice"_qs}};
    for (StoreHarness* writer : {&alice, &bob}) {
        send(*writer, u"See you at noon"_qs);
        const QString photoPath = writer->folder.filePath(u"dock.png"_qs);
        QFile photo(photoPath);
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(png(QSize(200, 150), QColor(200, 120, 40)));
        // The file object lives on to the end of the loop body, so it is closed by hand before the
        // store reads the picture.
        photo.close();
        attach(*writer, photoPath, true);
        send(*writer, QString());
        QVERIFY(!finish(writer->store->send(41.3111, 69.2797)));
        const QByteArray voice = QByteArray("a short voice note. ").repeated(40);
        QVERIFY(!finish(writer->store->captureVoiceSender()(voice)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(received(bob, chat, 8), 20000);
    // The place comes first because it is known by its text alone, while the others depend on a
    // single attachment. What fits none of these counts as text.
    const auto kindOf = [](const ChatMessage& message) {
        if (ChatView::locationMessage(message.text))
            return Kind::Place;
        if (message.attachments.size() == 1 && ChatView::voiceFile(message.attachments.first()))
            return Kind::Voice;
        if (message.attachments.size() == 1 && ChatView::imageFile(message.attachments.first()))
            return Kind::Photo;
        return Kind::Text;
    };

    ScreenFakes screens;
    ChatView view(*bob.store, screens.dependencies(), false);
    view.resize(700, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MessageList& list = view.messageList();
    QWidget* viewport = list.view().viewport();
    const qint64 reader = bob.store->user()->id();

    const QString language = AppSettings::shared().language();
    // Language and direction belong to the whole application. The guard restores them even when a
    // failed check leaves the function early, so the following tests do not run in Arabic.
    const auto restoreLanguage = qScopeGuard([language] {
        AppSettings::shared().setLanguage(language);
        QApplication::setLayoutDirection(Qt::LeftToRight);
    });
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Right to left as in Arabic (the menus too), with the menu's words in Arabic.
        QApplication::setLayoutDirection(direction);
        view.setLayoutDirection(direction);
        AppSettings::shared().setLanguage(direction == Qt::LeftToRight ? u"en"_qs : u"ar"_qs);
        for (const ChatMessage& message : bob.store->messages()) {
            const bool own = message.sender == reader;
            const QString kindName = kinds.at(int(kindOf(message))).second;
            const QString row = QStringLiteral("%1 %2, %3")
                                    .arg(own ? u"own" : u"another's", kindName,
                                         direction == Qt::LeftToRight ? u"left to right"
                                                                      : u"right to left");
            // A click on the bubble beside what it holds opens the menu next to the bubble:
            // below it (or above, without room below), lined up with its outer edge.
            clickPart(list, message.id, Part::Row);
            QCOMPARE(view.menuMessage(), std::optional(message.id));
            QMenu* menu = view.messageMenu().openMenu();
            QVERIFY2(menu && menu->isVisible(), qPrintable(row));
            // The content rectangle is in viewport coordinates and a menu's geometry in screen
            // coordinates, so the bubble is moved to the screen before the two are compared.
            const QRect content = list.view().contentRect(message.id);
            const QRect bubble(viewport->mapToGlobal(content.topLeft()), content.size());
            const QRect shown = menu->geometry();
            // Own bubbles are on the right when reading left to right, others' when reading right
            // to left. For another's message in Arabic both sides of the comparison are false,
            // which gives true: on the right.
            const bool onRight = own == (direction == Qt::LeftToRight);
            QVERIFY2(onRight ? shown.right() == bubble.right() : shown.left() == bubble.left(),
                     qPrintable(row));
            // One of the two distances is negative, as the menu is on one side only. A bubble
            // ending at 200 and a menu starting at 204 give 4 below, which passes; zero or less on
            // both sides would mean an overlap.
            const int below = shown.top() - bubble.bottom();
            const int above = bubble.top() - shown.bottom();
            QVERIFY2((below > 0 && below <= 8) || (above > 0 && above <= 8),
                     qPrintable(row + QStringLiteral(": %1 below, %2 above").arg(below).arg(above)));
            if (kindOf(message) == Kind::Text) {
                const QString name = QStringLiteral("message-menu-%1%2").arg(
                    own ? u"own" : u"other", direction == Qt::LeftToRight ? u"" : u"-arabic");
                QVERIFY(saveScreenshots(view, *menu, name));
            }
            menu->close();
            QCOMPARE(view.menuMessage(), std::nullopt);

            // The Menu key (or Shift+F10) opens the context menu under the bubble, from the
            // bubble's edge where the menu's lines begin.
            MessageListView& rows = list.view();
            rows.setFocus(Qt::TabFocusReason);
            // The keys act on the current row, so it is set to this message first. Own messages
            // use one key and others' the other, which covers both without doubling the rounds.
            rows.setCurrentIndex(list.model().index(list.model().rowOf(message.id)));
            if (own)
                QTest::keyClick(&rows, Qt::Key_Menu);
            else
                QTest::keyClick(&rows, Qt::Key_F10, Qt::ShiftModifier);
            QMenu* keyed = view.messageMenu().openMenu();
            QVERIFY2(keyed && keyed->isVisible(), qPrintable(row));
            const QRect opened = keyed->geometry();
            // Here the edge depends on the reading direction alone. The reader's own bubble, left
            // to right, has its clicked menu lined up on the right but this one on the left.
            QVERIFY2(direction == Qt::LeftToRight ? opened.left() == bubble.left()
                                                  : opened.right() == bubble.right(),
                     qPrintable(row + QStringLiteral(": menu %1 to %2, bubble %3 to %4")
                                          .arg(opened.left())
                                          .arg(opened.right())
                                          .arg(bubble.left())
                                          .arg(bubble.right())));
            const int keyedBelow = opened.top() - bubble.bottom();
            const int keyedAbove = bubble.top() - opened.bottom();
            QVERIFY2(
                (keyedBelow > 0 && keyedBelow <= 8) || (keyedAbove > 0 && keyedAbove <= 8),
                qPrintable(row +
                           QStringLiteral(": %1 below, %2 above").arg(keyedBelow).arg(keyedAbove)));
            if (kindOf(message) == Kind::Text) {
                const QString name = QStringLiteral("message-menu-key-%1%2")
                                         .arg(own ? u"own" : u"other",
                                              direction == Qt::LeftToRight ? u"" : u"-arabic");
                QVERIFY(saveScreenshots(view, *keyed, name));
            }
            keyed->close();

            // The row's free space beside the bubble opens nothing, by either button.
            const QRect line = list.view().rowRect(message.id);
            const int inset = MessageDelegate::padding + 12;
            // Taken from the end of the row away from the bubble, at the height of the bubble's
            // middle. The check after it makes sure that a wide bubble does not reach this point.
            const QPoint free(onRight ? line.left() + inset : line.right() - inset,
                              content.center().y());
            QVERIFY2(!content.contains(free), qPrintable(row));
            for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
                QTest::mouseClick(viewport, button, {}, free);
                QVERIFY2(!QApplication::activePopupWidget(), qPrintable(row));
                QCOMPARE(view.menuMessage(), std::nullopt);
            }
        }
    }
}

void TestMessageRowsDevServer::rowsThisDeviceCannotOpen() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"ada.rows"_qs, bob, u"bo.rows"_qs);
    QVERIFY(chat > 0);
    send(alice, u"Before your new laptop"_qs);

    // Bob's second device joined after the message was sealed: it cannot open it.
    StoreHarness laptop(m_server->baseUrl());
    signIn(laptop, u"bo.rows"_qs, false);
    open(laptop, chat);
    QTRY_VERIFY_WITH_TIMEOUT(received(laptop, chat, 1), 20000);
    // A copy, so it stays valid whatever the store loads while the view is open.
    const ChatMessage message = laptop.store->messages().first();
    QVERIFY(message.locked);

    ScreenFakes screens;
    ChatView view(*laptop.store, screens.dependencies(), false);
    view.resize(600, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MessageList& list = view.messageList();
    const auto layout =
        list.view().messageDelegate().layoutFor(list.model().index(list.model().rowOf(message.id)));
    QVERIFY(layout->locked());
    // For a locked message the text is a key for the translations, so the row shows its localized
    // form and not the stored string.
    QCOMPARE(layout->text()->text(), localized(message.text));
    clickPart(list, message.id, Part::Row);
    QMenu* menu = view.messageMenu().openMenu();
    QVERIFY(menu);
    // There is no readable text to copy, but the row can still be selected.
    QVERIFY(!action(menu, u"copy"_qs));
    QVERIFY(action(menu, u"select"_qs));
    menu->close();
    QVERIFY(saveScreenshots(view, u"message-rows-locked"_qs));
}

// Drives AttachmentImages directly, without a view, so the test alone decides which photos are in
// sight and when that changes.
void TestMessageRowsDevServer::previewsOnlyForPhotosInSight() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, u"al.rows"_qs, bob, u"bea.rows"_qs);
    QVERIFY(chat > 0);
    for (int i = 0; i < 8; ++i) {
        const QString path = alice.folder.filePath(QStringLiteral("p%1.png").arg(i));
        QFile picture(path);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        // Widths from 64 to 71 and a red value from 0 to 140 make eight different pictures.
        picture.write(png(QSize(64 + i, 48), QColor(20 * i, 100, 160)));
        picture.close();
        attach(alice, path, true);
    }
    send(alice, QString());
    open(bob, chat);
    QTRY_VERIFY_WITH_TIMEOUT(received(bob, chat, 1), 20000);
    const QList<Row> photos = bob.store->messages().first().attachments;
    QCOMPARE(photos.size(), 8);
    // Sets, because the loads under way are compared without regard to their order.
    auto ids = [](const QList<Row>& files) {
        QSet<qint64> result;
        for (const Row& file : files)
            result.insert(file.id());
        return result;
    };

    // Four at a time.
    AttachmentImages images(*bob.store, MapTileSource::shared());
    images.setInSight(photos, {});
    // Checked straight after the call, before the event loop runs again. No load can have finished
    // by then, so the set shows exactly those that were started.
    QCOMPARE(images.loading(), ids(photos.first(4)));

    // Scrolled on before they arrived: the first four are dropped, the others start.
    images.setInSight(photos.last(4), {});
    QCOMPARE(images.loading(), ids(photos.last(4)));
    QTRY_VERIFY_WITH_TIMEOUT(images.loading().isEmpty(), 20000);
    for (const Row& file : photos.last(4))
        QVERIFY(bob.store->previews().contains(file.id()));
    // Gives answers to the dropped loads time to arrive. Neither a preview nor an error may come
    // from them.
    QTest::qWait(200);
    for (const Row& file : photos.first(4)) {
        QVERIFY(!bob.store->previews().contains(file.id()));
        QVERIFY(!bob.store->previewErrors().contains(file.id()));
    }

    // Back in sight, they load; each preview is scaled once for its tile.
    images.setInSight(photos, {});
    QTRY_VERIFY_WITH_TIMEOUT(images.loading().isEmpty(), 20000);
    // The source is 64 by 48 and the tile 220 by 160, so the proportions differ, yet the result
    // has exactly the size of the tile. The equal cache key on the second call shows that the same
    // pixmap came back.
    const QPixmap first = images.photo(photos.first(), QSize(220, 160));
    QCOMPARE(first.size(), QSize(220, 160));
    QCOMPARE(images.photo(photos.first(), QSize(220, 160)).cacheKey(), first.cacheKey());
    QVERIFY(bob.store->previewErrors().isEmpty());
}

void TestMessageRowsDevServer::cardTilesThatAreNotTilesAreNotAskedForOnEveryPaint() {
    StoreHarness bob(m_server->baseUrl());
    // A source of its own on the harness's clock: the back-off can be passed by moving that clock,
    // and the tiles kept by the shared source play no part.
    MapTileSource tiles(m_tiles->base(), bob.clock);
    // A card of its own place, whose tiles the server sends at 1900 × 1900 pixels.
    const QList<TileKey> card = LocationCard::tiles(-33.8688, 151.2093);
    const auto pathOf = [](const TileKey& key) {
        return QStringLiteral("/%1/%2/%3.png").arg(key.zoom).arg(key.x).arg(key.y).toUtf8();
    };
    for (const TileKey& key : card)
        m_tiles->setReply(pathOf(key), ScriptedReply{200,
                                                     {{"Content-Type", "image/png"}},
                                                     png(QSize(1900, 1900), Qt::darkGreen)});
    AttachmentImages images(*bob.store, tiles);
    QSignalSpy changed(&images, &AttachmentImages::changed);
    QSignalSpy failed(&tiles, &MapTileSource::tileFailed);
    images.setInSight({}, card);
    // Each tile reports one failure although the server answered with 200 and a valid PNG: the
    // source turns down a picture of this size.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), card.size(), 20000);

    // The list tells the rows in sight after every paint: no tile is asked for again, and
    // nothing calls for another paint.
    for (int i = 0; i < 50; ++i) {
        images.setInSight({}, card);
        // Lets requests and signals that a call may have queued take effect, so they would show up
        // in the counts below.
        QCoreApplication::processEvents();
    }
    for (const TileKey& key : card) {
        QCOMPARE(m_tiles->hits(pathOf(key)), 1);
        QVERIFY(tiles.tile(key).isNull());
    }
    // A change signal would lead to another paint, and that paint to another call of setInSight. A
    // single one here could keep the list painting without end.
    QCOMPARE(changed.size(), 0);

    // Once the back-off has passed, the next paint asks for each once more.
    bob.clock.advance(MapTileSource::retryAfter);
    images.setInSight({}, card);
    // The second call comes while the new requests are still under way and must not add to them.
    // Each path ends at two hits, not three.
    images.setInSight({}, card);
    // The spy keeps the first round's failures, so the total to wait for is twice the number of
    // tiles.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2 * card.size(), 20000);
    for (const TileKey& key : card)
        QCOMPARE(m_tiles->hits(pathOf(key)), 2);
}

// Creates the application object the widgets need and runs the test class. The moc file has to be
// included after it because the classes with Q_OBJECT are defined in this source file and not in a
// header.
QTEST_MAIN(TestMessageRowsDevServer)
#include "test_message_rows_devserver.moc"
