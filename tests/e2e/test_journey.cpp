// Two people, each with a whole client of their own, meet on one development server and use
// every screen, driven only through the widgets of their windows. The steps run in order and
// build on each other; every step leaves screenshots of both windows.

#include "messenger_client.h"

#include "app/error_alert.h"
#include "app/incoming_call_sheet.h"
#include "app/login_view.h"
#include "calls/call_window.h"
#include "controls/appearance.h"
#include "controls/bordered_button.h"
#include "controls/prominent_button.h"
#include "controls/search_input.h"
#include "controls/segmented_control.h"
#include "controls/symbol_view.h"
#include "conversation/chat_header.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/composer_bubble.h"
#include "conversation/draft_edit.h"
#include "conversation/emoji_panel.h"
#include "conversation/location_picker.h"
#include "conversation/map_tiles.h"
#include "conversation/message_delegate.h"
#include "conversation/message_list.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_menu.h"
#include "conversation/message_row_layout.h"
#include "conversation/place_map.h"
#include "conversation/tile_map_view.h"
#include "panels/calls_view.h"
#include "panels/confirmation.h"
#include "panels/contacts_view.h"
#include "panels/display_pages.h"
#include "panels/media_view.h"
#include "panels/outbox_view.h"
#include "panels/search_view.h"
#include "panels/settings_view.h"
#include "services/history_store.h"
#include "services/vault.h"
#include "store/history_document.h"
#include "tests/calls/call_window_test_support.h"
#include "tests/conversation/message_list_points.h"
#include "tests/support/dev_server.h"
#include "tests/support/encoded_image.h"
#include "tests/support/screenshots.h"
#include "tests/support/scripted_https_server.h"
#include "workspace/conversation_list.h"
#include "workspace/conversation_list_model.h"
#include "workspace/navigation_rail.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>

#include <memory>

using namespace nerio;
using namespace nerio::test;

namespace {

// In milliseconds, so 30 seconds. It is a ceiling and not a delay: the QTRY macros go on as soon
// as their condition holds, so a generous value costs time only when a step fails.
constexpr int networkWait = 30000;

// The test mode and both names are set before the shared settings are asked for, so that a
// location derived from them is the test's own and not the user's. Later calls set the same values
// again and return the same shared object, which is how a step gets at the settings that both
// clients read.
AppSettings& journeySettings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("journey"));
    return AppSettings::shared();
}

// A map tile of a plain street grid.
QByteArray gridTile() {
    // The loop draws at 32, 128 and 224 and stops before 320, one vertical and one horizontal
    // street each time. The lines run from edge to edge at the same offsets in each tile, so
    // neighbouring tiles join up into one grid.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xee, 0xeb, 0xe4));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 8));
    for (int at = 32; at < 256; at += 96) {
        painter.drawLine(at, 0, at, 256);
        painter.drawLine(0, at, 256, at);
    }
    // The painter has to let go of the image before it is encoded; until then the drawing may not
    // be complete.
    painter.end();
    return encodedImage(image, "PNG");
}

// Derived from the name, so registering in the first step and signing in during the last one type
// the same password without storing it: Ann gets "ann-password-1".
QString password(const MessengerClient& client) {
    return client.name().toLower() + u"-password-1"_qs;
}

// The rail's button for `section` (its English title).
QAbstractButton* railButton(const MessengerClient& client, const QString& section) {
    // Null both before the workspace is on screen and when no button carries the title. The titles
    // compared stay English while the window shows Arabic, which the language step relies on when
    // it moves between sections.
    if (!client.workspace())
        return nullptr;
    for (RailButton* button : client.workspace()->rail()->sectionButtons()) {
        if (button->title() == section)
            return button;
    }
    return nullptr;
}

// Clicks the row `row` of `view`.
void clickRow(QListView& view, int row) {
    // The row must exist, so callers wait for it first. Scrolling comes before visualRect()
    // because that rectangle is in viewport coordinates: for a row scrolled out of sight its
    // centre would lie outside the viewport and the click would miss.
    const QModelIndex index = view.model()->index(row, 0);
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
}

// The row of `conversation` in the client's conversation list, -1 while it is not listed.
int conversationRow(const MessengerClient& client, qint64 conversation) {
    // The list is scanned from the top on each call, and a missing workspace gives the same -1 as
    // a missing conversation. That lets a QTRY wait call it from any state, and a caller about to
    // click should ask again rather than keep an old row number.
    ChatWorkspace* chats = client.chats();
    if (!chats)
        return -1;
    const QAbstractItemModel* model = chats->list()->listView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(ConversationListModel::IdRole).toLongLong() == conversation)
            return row;
    }
    return -1;
}

// The number of unread messages the list shows for `conversation`. A conversation that is not
// listed gives -1, which cannot be mistaken for one that is listed with nothing unread.
qint64 unreadBadge(const MessengerClient& client, qint64 conversation) {
    const int row = conversationRow(client, conversation);
    if (row < 0)
        return -1;
    return client.chats()
        ->list()
        ->listView()
        ->model()
        ->index(row, 0)
        .data(ConversationListModel::UnreadRole)
        .toLongLong();
}

// The store's current error, or an empty string without a store or an error. It supplies the
// failure text of the QVERIFY2 checks, so a failed step reports what the client itself said.
QString errorOf(const MessengerClient& client) {
    return client.store ? client.store->error().value_or(QString()) : QString();
}

// The call state as the window's page words it, read out of the page's `state` element by script.
// Each call reads the page afresh, so it can stand in a QTRY comparison.
QString pageState(CallWindow& window) {
    return evaluate(window, QStringLiteral("document.getElementById('state').textContent"))
        .toString();
}

using Part = MessageRowLayout::Part;

// Null while no conversation is open, and also when the chat's composer is some other widget,
// because the cast then fails.
Composer* composerOf(const MessengerClient& client) {
    return client.chat() ? qobject_cast<Composer*>(client.chat()->composer()) : nullptr;
}

// The first message of the client's open conversation that `test` accepts.
template <typename Test>
std::optional<ChatMessage> findMessage(const MessengerClient& client, Test test) {
    // Messages are tried in the store's order. The result is a copy, so it stays usable after a
    // poll or a deletion has changed the store's list; the deletion step goes on using the id of a
    // message that is already gone.
    for (const ChatMessage& message : client.store->messages()) {
        if (test(message))
            return message;
    }
    return std::nullopt;
}

// Whether the client's local history of `conversation`, as it stands on disk, holds `message`.
// The local history is what a later run shows before the server answers.
bool storedOnDisk(MessengerClient& client, qint64 conversation, qint64 message) {
    // A second Vault and HistoryStore are built over the client's keychain and folder, so the
    // answer comes from the files and not from what the running store holds in memory. Someone
    // must be signed in, since the user's id is read without a check.
    const Vault vault(client.keychain, client.folder.path());
    const HistoryStore history(vault, client.store->user()->id(), client.folder.path());
    return HistoryDocument(history.load(conversation)).message(message).has_value();
}

// Counts exact matches of the whole text. A retried send that was delivered twice would show up
// here as 2, which a plain search for the message would not reveal.
qsizetype countMessages(const MessengerClient& client, const QString& text) {
    const ChatMessageList& messages = client.store->messages();
    return std::count_if(messages.begin(), messages.end(),
                         [&](const ChatMessage& message) { return message.text == text; });
}

// Clicks the menu's entry named `name`; false when the menu has none.
bool clickMenuEntry(QMenu* menu, const QString& name) {
    // The entry is found by its object name and not by its label, so the lookup does not depend on
    // the language shown. It is then clicked at its place in the menu, as a user would, instead of
    // being triggered directly.
    QAction* action = menu ? menu->findChild<QAction*>(name) : nullptr;
    if (!action)
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    return true;
}

// A picture of a white disc on `colour`, as a PNG file's bytes.
QByteArray pictureBytes(QSize size, QColor colour) {
    // The disc keeps 40 pixels from every side, so both dimensions must be greater than 80. A 320
    // by 240 picture gets an ellipse 240 wide and 160 high.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRect(QPoint(), size).adjusted(40, 40, -40, -40));
    painter.end();
    return encodedImage(image, "PNG");
}

// Replaces an existing file. A write that takes fewer bytes than given counts as a failure, and
// the file is closed on return, so the caller can pass the path on at once.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty one, so compare the result
// with content that is known not to be empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Catches what the clients hand to the desktop to open.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // In the order of opening. A step clears the list before its click, so that a comparison with
    // the whole list also notices a link opened twice.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name with the URL as argument, so it has to remain a slot
    // and keep the name given to setUrlHandler().
    void open(const QUrl& url) { opened.append(url); }
};

// Clicks the page's "Hang up" button with the mouse, where the page shows it.
bool clickHangUp(CallWindow& window) {
    // The script returns the middle of the button in page coordinates: a left edge at 100 and a
    // width of 40 give x = 120. These are used as widget coordinates, which holds while the page
    // is shown unscaled.
    const QVariantMap box =
        evaluate(window, QStringLiteral("(() => { const r = document.getElementById('hangup')"
                                        ".getBoundingClientRect(); return {x: r.x + r.width / 2,"
                                        " y: r.y + r.height / 2}; })()"))
            .toMap();
    // The click goes to the view's focus proxy, the child widget that takes input on the view's
    // behalf.
    QWidget* surface = window.view() ? window.view()->focusProxy() : nullptr;
    // Without a result from the script both coordinates would read as 0 and the click would land
    // somewhere other than the button, so this case is reported to the caller instead.
    if (box.isEmpty() || !surface)
        return false;
    const QPoint centre(qRound(box.value(u"x"_qs).toDouble()),
                        qRound(box.value(u"y"_qs).toDouble()));
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
    return true;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, so that order is the journey's
// order: moving a slot breaks the steps that need the conversation or the messages of an earlier
// one. The void helpers use QVERIFY and QCOMPARE themselves, and a failure there returns only from
// the helper. A step that must not go on after it has to ask QTest::currentTestFailed().
class TestJourney : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows these two by name and runs them once each, before the first step and after the
    // last, so the clients and servers live through the whole journey.
    void initTestCase();
    void cleanupTestCase();

    void bothRegisterAndAnnFindsBen();
    void annSendsEveryKindAndBenReplies();
    void annCountsBensNewMessages();
    void refusedSendIsRetriedOnce();
    void deletedMessageLeavesBen();
    void benFindsAnnsWordInHisHistory();
    void annCallsBen();
    void annChangesLanguageAndAppearance();
    void annSignsOutAndInAgain();

private:
    // Registers the client's account through its sign-in screen.
    void registerAccount(MessengerClient& client, const QString& displayName);
    // Signs the client in through its sign-in screen.
    void signIn(MessengerClient& client);
    // Shows `section` through the client's rail.
    void showSection(MessengerClient& client, const QString& section);
    // Opens `conversation` from the client's conversation list.
    void openConversation(MessengerClient& client, qint64 conversation);
    // Chooses the settings page `title` in the client's settings panel; the page's content.
    QWidget* openSettingsPage(MessengerClient& client, const QString& title);
    // Chooses the language `code` in the open language page with the keyboard.
    void chooseLanguage(LanguagePage& page, const QString& code);
    // Types `text` into the client's composer and sends it with the send button.
    void sendText(MessengerClient& client, const QString& text);
    // Attaches the file at `path` through the composer's photo bubble or attach button.
    void attach(MessengerClient& client, const QString& path, bool photo);
    // Clicks the send button and waits until the client's open conversation holds `count`
    // messages.
    void clickSend(MessengerClient& client, qsizetype count);
    // The file name prefix of the next step's screenshots.
    QString nextShot(const QString& step);
    // Both windows into the screenshot folder, in the dark and the light palette.
    void shoot(const QString& step);
    // Both windows as they are now.
    void shootAsShown(const QString& step);

    // Holds the joined authority file, the files Ann attaches and the one Ben saves; it is removed
    // together with this object.
    QTemporaryDir m_folder;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ScriptedHttpsServer> m_tileServer;
    // Both clients stay up from initTestCase() to cleanupTestCase(), so open sections, selected
    // conversations and scroll positions carry over from one step to the next.
    std::unique_ptr<MessengerClient> m_ann;
    std::unique_ptr<MessengerClient> m_ben;
    LinkCatcher m_links;
    // The id of the conversation between Ann and Ben, set by the first step. It is 0 until then,
    // and steps check for a positive value so that they fail early when the first step did not get
    // that far.
    qint64 m_chat = 0;
    // Counts the screenshot steps; nextShot() raises it before use, so the first number is 1.
    int m_step = 0;
};

// The order matters here: the settings are fixed first, then the servers start, then the
// environment names their authorities and the tile address, and only after that are the clients
// built and launched, so that they find all of it in place from the start.
void TestJourney::initTestCase() {
    AppSettings& settings = journeySettings();
    // Set outright so that the run does not depend on earlier values. Later checks compare English
    // wording such as "New messages", and the appearance step ends by going back to "system".
    settings.setLanguage(QStringLiteral("en"));
    settings.setAppearance(QStringLiteral("system"));
    // A loopback address of its own, separate from the one the tile server listens on.
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.247"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // The maps take their tiles from a server of the test's own; the clients trust both
    // servers' authorities.
    m_tileServer =
        std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.246")));
    // No single tile is scripted: whatever tile a map asks for, the default reply answers with the
    // same street grid, so map pictures do not depend on an outside service.
    QVERIFY(m_tileServer->isListening());
    m_tileServer->setDefaultReply(
        std::move(ScriptedReply{200, {}, gridTile()}).withHeader("Content-Type", "image/png"));
    // Joins the authority certificates of both servers in one PEM file, because the environment
    // variable names a single file. The added line break keeps the end marker of one certificate
    // and the start marker of the next from running together on one line.
    QFile authorities(m_folder.filePath(QStringLiteral("authorities.pem")));
    QVERIFY(authorities.open(QIODevice::WriteOnly));
    for (const QString& file : {m_server->authorityFile(), m_tileServer->authorityFile()}) {
        QFile pem(file);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        authorities.write(pem.readAll() + '\n');
    }
    // Closing writes out what is still buffered, so the file is complete before its path goes into
    // the environment.
    authorities.close();
    qputenv("NERIO_EXTRA_CA_FILE", authorities.fileName().toLocal8Bit());
    qputenv(MapTileSource::baseVariable, m_tileServer->base().toEncoded());
    // From here on a click on an https link lands in m_links instead of starting the desktop's
    // browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_links, "open");

    // This run's screenshots only.
    QDir screenshots(QStringLiteral(NERIO_SCREENSHOT_DIR));
    // Names carry a step number, so after a step is added or removed old pictures would not be
    // overwritten but would stay beside the new ones. The pattern also covers the pictures saved
    // without a number.
    for (const QString& file : screenshots.entryList({u"journey-*.png"_qs}, QDir::Files))
        screenshots.remove(file);

    m_ann = std::make_unique<MessengerClient>(u"Ann"_qs, m_server->baseUrl(), settings);
    m_ben = std::make_unique<MessengerClient>(u"Ben"_qs, m_server->baseUrl(), settings);
    m_ann->launch();
    m_ben->launch();
    // Mouse clicks and screenshots need windows that are really on screen, so the first step waits
    // for both.
    QVERIFY(QTest::qWaitForWindowExposed(&m_ann->window()));
    QVERIFY(QTest::qWaitForWindowExposed(&m_ben->window()));
}

// Clients go before the servers, so none is left running against a server that has stopped. This
// also has to work after a failed start, when some of the pointers are still null; resetting those
// does nothing.
void TestJourney::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_ann.reset();
    m_ben.reset();
    m_server.reset();
    m_tileServer.reset();
}

// Expects the client to arrive at the sign-in page, and leaves it in the workspace. The user name
// is the client's name in lower case, which is also what Ann types into the contact search and
// uses to mention Ben.
void TestJourney::registerAccount(MessengerClient& client, const QString& displayName) {
    QTRY_COMPARE_WITH_TIMEOUT(client.root().page(), RootView::Page::SignIn, networkWait);
    auto* login = qobject_cast<LoginView*>(client.root().screen());
    QVERIFY(login);
    SegmentedControl* mode = login->modePicker();
    // Segments count from 0, so this is the second one; the check below confirms that it switched
    // the form to registering.
    QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
    QVERIFY(login->form().registering);
    QTest::keyClicks(login->displayNameField(), displayName);
    QTest::keyClicks(login->usernameField(), client.name().toLower());
    QTest::keyClicks(login->passwordField(), password(client));
    QTest::keyClicks(login->confirmationField(), password(client));
    QVERIFY(login->submitButton()->isEnabled());
    QTest::mouseClick(login->submitButton(), Qt::LeftButton);
    // The wait ends on success or on an error, whichever comes first. A refusal therefore fails at
    // once with the client's own message instead of using up the full 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(client.store->user() || client.store->error(), networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    QTRY_COMPARE(client.root().page(), RootView::Page::Workspace);
}

// Counterpart of registerAccount() for an account that exists already. It does not touch the mode
// picker, so the form must come up in its sign-in mode, which is checked before anything is typed.
void TestJourney::signIn(MessengerClient& client) {
    QTRY_COMPARE_WITH_TIMEOUT(client.root().page(), RootView::Page::SignIn, networkWait);
    auto* login = qobject_cast<LoginView*>(client.root().screen());
    QVERIFY(login);
    QVERIFY(!login->form().registering);
    QTest::keyClicks(login->usernameField(), client.name().toLower());
    QTest::keyClicks(login->passwordField(), password(client));
    // The sign-out may still be settling in (the button shows it busy).
    QTRY_VERIFY_WITH_TIMEOUT(login->submitButton()->isEnabled(), networkWait);
    // Submits with the Return key, where registering uses the button, so both ways of sending the
    // form are used in the journey.
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(client.store->user() || client.store->error(), networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    QTRY_COMPARE(client.root().page(), RootView::Page::Workspace);
}

// The section is compared right after the click, without a wait: the store has to switch while the
// click is handled. `section` is both the button's title and the store's name for the section.
void TestJourney::showSection(MessengerClient& client, const QString& section) {
    QAbstractButton* button = railButton(client, section);
    QVERIFY2(button, qPrintable(section));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(client.store->section(), section);
}

// Works from any section. Waiting for the row comes first, as a conversation may not be listed
// yet; its row number is then looked up anew for the click, in case the list has changed its
// order.
void TestJourney::openConversation(MessengerClient& client, qint64 conversation) {
    if (client.store->section() != u"Chats")
        showSection(client, u"Chats"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(conversationRow(client, conversation) >= 0, networkWait);
    clickRow(*client.chats()->list()->listView(), conversationRow(client, conversation));
    QCOMPARE(client.store->selected(), std::optional<qint64>(conversation));
    QTRY_VERIFY(client.chat());
}

// The settings section must already be open. The result is null when it is not, when there is no
// such row, or when the click did not lead to the page. Callers cast the result, and the cast
// keeps null as null, so one check covers all these cases.
QWidget* TestJourney::openSettingsPage(MessengerClient& client, const QString& title) {
    auto* settings = qobject_cast<SettingsView*>(client.workspace()->sectionPanel());
    if (!settings)
        return nullptr;
    PageRow* row = settings->pageRow(title);
    if (!row)
        return nullptr;
    QTest::mouseClick(row, Qt::LeftButton);
    return settings->page() == title ? settings->pageContent() : nullptr;
}

// Compares positions to pick the arrow key, then presses it until the entry is reached. From
// position 0 to position 3 that is three times Down. The number of presses is limited to the
// number of entries, so a picker that ignores the keys ends in a failed comparison and not in an
// endless loop.
void TestJourney::chooseLanguage(LanguagePage& page, const QString& code) {
    QComboBox* picker = page.picker();
    const int target = picker->findData(code);
    QVERIFY(target >= 0);
    picker->setFocus();
    const Qt::Key key = target > picker->currentIndex() ? Qt::Key_Down : Qt::Key_Up;
    for (int presses = picker->count(); presses > 0 && picker->currentIndex() != target; --presses)
        QTest::keyClick(picker, key);
    QCOMPARE(picker->currentData().toString(), code);
}

// Needs an open conversation and an empty composer: the draft has to equal `text` exactly, so
// words left over from before would fail the step. That comparison also shows that the typing has
// reached the store before the send button is used.
void TestJourney::sendText(MessengerClient& client, const QString& text) {
    Composer* composer = composerOf(client);
    QVERIFY(composer);
    const qsizetype before = client.store->messages().size();
    composer->draftEdit()->setFocus();
    QTest::keyClicks(composer->draftEdit(), text);
    QCOMPARE(client.store->draft(), text);
    clickSend(client, before + 1);
}

// Goes the user's way through the file dialog, which here is a fake: the click leaves a request
// waiting, and choose() answers it with `path`. The file is uploaded but not sent; clickSend()
// does that.
void TestJourney::attach(MessengerClient& client, const QString& path, bool photo) {
    Composer* composer = composerOf(client);
    QVERIFY(composer);
    const qsizetype pending = client.store->pendingFiles().size();
    QTest::mouseClick(photo ? static_cast<QWidget*>(composer->photoBubble())
                            : static_cast<QWidget*>(composer->attachButton()),
                      Qt::LeftButton);
    QTRY_COMPARE(client.dialogs.pending(), 1);
    QVERIFY(client.dialogs.choose(path));
    // Both conditions are needed. uploading() is also false before the upload has begun, so only
    // the grown list of pending files shows that it has finished.
    QTRY_VERIFY_WITH_TIMEOUT(!client.store->uploading() &&
                                 client.store->pendingFiles().size() == pending + 1,
                             networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    QTRY_COMPARE(composer->chips().size(), pending + 1);
}

// `count` is the total after the send and not the number added: with one message in the
// conversation, sending the photo passes 2. The total must match exactly, so a message that
// appears twice does not pass unnoticed. An error ends the wait early and becomes the failure
// text.
void TestJourney::clickSend(MessengerClient& client, qsizetype count) {
    Composer* composer = composerOf(client);
    QVERIFY(composer);
    QTRY_VERIFY(composer->sendButton()->isEnabled());
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(client.store->messages().size() == count || client.store->error(),
                             networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    // Waits until the send itself is over too, so that the caller's next action does not start in
    // the middle of it.
    QTRY_VERIFY(!client.store->sending());
}

// The number is padded to two digits so that the files sort in the order of the steps. The first
// call with "registered" gives "journey-01-registered-", to which the caller adds the client's
// name.
QString TestJourney::nextShot(const QString& step) {
    ++m_step;
    return QStringLiteral("journey-%1-%2-").arg(m_step, 2, 10, QChar(u'0')).arg(step);
}

// The prefix is taken once, before the loop, so the pictures of both windows share one step
// number.
void TestJourney::shoot(const QString& step) {
    const QString prefix = nextShot(step);
    for (MessengerClient* client : {m_ann.get(), m_ben.get()})
        QVERIFY(saveScreenshots(client->window(), prefix + client->name().toLower()));
}

// Grabs the windows without touching the palette, for the step where the chosen appearance is
// itself what the picture should show. The folder is created first, since saving into a missing
// one fails.
void TestJourney::shootAsShown(const QString& step) {
    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString prefix = nextShot(step);
    for (MessengerClient* client : {m_ann.get(), m_ben.get()}) {
        QVERIFY(client->window().grab().save(
            folder.filePath(prefix + client->name().toLower() + u".png"_qs)));
    }
}

void TestJourney::bothRegisterAndAnnFindsBen() {
    registerAccount(*m_ann, u"Ann Archer"_qs);
    registerAccount(*m_ben, u"Ben Brook"_qs);
    // A check that fails inside registerAccount() returns only from there; without this line the
    // step would carry on with a client that has no account.
    QVERIFY(!QTest::currentTestFailed());
    shoot(u"registered"_qs);

    // Ann looks Ben up in Contacts and opens the conversation with him.
    showSection(*m_ann, u"Contacts"_qs);
    auto* contacts = qobject_cast<ContactsView*>(m_ann->workspace()->sectionPanel());
    QVERIFY(contacts);
    QTest::keyClicks(contacts->searchInput()->lineEdit(), u"ben"_qs);
    // Ben's id comes from his own client, so his row is recognised by account and not by a name
    // that others could share. The lookup is repeated for the click, because the list can change
    // while the screenshots are taken.
    const qint64 ben = m_ben->store->user()->id();
    auto benRow = [&] {
        for (int row = 0; row < contacts->model()->rowCount(); ++row) {
            if (contacts->model()->item(row).id() == ben)
                return row;
        }
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(benRow() >= 0, networkWait);
    shoot(u"contacts"_qs);
    clickRow(*contacts->list(), benRow());
    // Choosing a contact involves the server, so the change to Chats and the selected conversation
    // are both waited for before the id is read out of the optional.
    QTRY_COMPARE_WITH_TIMEOUT(m_ann->store->section(), u"Chats"_qs, networkWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->store->selected(), networkWait);
    m_chat = *m_ann->store->selected();
    QTRY_VERIFY(m_ann->chat());
    QCOMPARE(m_ann->chat()->header().titleText(), u"Ben Brook"_qs);
    QVERIFY2(!m_ann->store->error(), qPrintable(errorOf(*m_ann)));
    shoot(u"conversation"_qs);
}

// Ann sends five messages in a fixed order: text, photo, file, voice note and place. The totals
// passed to the helpers depend on the conversation being empty at the start, and Ben's side then
// checks the same five before he adds the sixth.
void TestJourney::annSendsEveryKindAndBenReplies() {
    QVERIFY(m_chat > 0);
    MessengerClient& ann = *m_ann;
    MessengerClient& ben = *m_ben;

    // A text with a link and a mention.
    const QString text =
        u"Saturday plan: https://example.org/tides?day=6 and the lighthouse at noon, @ben"_qs;
    sendText(ann, text);

    // A photo and a file, picked in the file dialog.
    const QString photoPath = m_folder.filePath(u"lighthouse.png"_qs);
    QVERIFY(writeFile(photoPath, pictureBytes(QSize(320, 240), QColor(40, 110, 200))));
    attach(ann, photoPath, true);
    clickSend(ann, 2);
    // Builds 24 lines, one for each hour, with a number that varies: hour 5 gives 65 % 7 = 2 and
    // so "5:00,2.2 m". Ben's saved copy is later compared with exactly these bytes.
    QByteArray table;
    for (int hour = 0; hour < 24; ++hour)
        table += QByteArray::number(hour) + ":00," + QByteArray::number(hour * 13 % 7) + ".2 m\n";
    const QString tablePath = m_folder.filePath(u"tide table.csv"_qs);
    QVERIFY(writeFile(tablePath, table));
    attach(ann, tablePath, false);
    clickSend(ann, 3);

    // A voice note: held, recorded, sent on release.
    Composer* composer = composerOf(ann);
    // A pattern of 6000 bytes that wraps at 251, so i = 36 gives 1. It contains zero bytes and
    // values above 127, which would not survive being handled as text.
    QByteArray voice;
    for (int i = 0; i < 6000; ++i)
        voice += char(i * 7 % 251);
    // Press and release are sent separately because holding the button is what records. The fake
    // recorder gets its length and its bytes in between, since the release ends the recording and
    // sends whatever the recorder holds at that moment.
    QTest::mousePress(composer->recordBubble(), Qt::LeftButton);
    QCOMPARE(ann.recorder.startCalls(), 1);
    ann.recorder.setElapsed(std::chrono::seconds(9));
    ann.recorder.setRecording({voice, std::chrono::seconds(9)});
    QTest::mouseRelease(composer->recordBubble(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ann.store->messages().size() == 4 || ann.store->error(), networkWait);
    QVERIFY2(!ann.store->error(), qPrintable(errorOf(ann)));

    // A place, picked on the map at the device's position, with a note.
    QTest::keyClicks(composer->draftEdit(), u"Meet at the pier"_qs);
    QTest::mouseClick(composer->locationBubble(), Qt::LeftButton);
    QVERIFY(ann.chat()->showLocation());
    auto* picker = ann.window().findChild<LocationPicker*>();
    QVERIFY(picker);
    QVERIFY(QTest::qWaitForWindowExposed(picker));
    // The fix is offered again on each try until the position source accepts it.
    QTRY_VERIFY(ann.positions.feedFix(41.2995, 69.2401));
    // A millionth of a degree is roughly a tenth of a metre, which leaves room for rounding only.
    // The wait also covers the map's movement, so the picture and the place sent are taken at the
    // final centre.
    const TileMapView& map = picker->map().mapView();
    QTRY_VERIFY(std::abs(map.centre().latitude() - 41.2995) < 1e-6 &&
                std::abs(map.centre().longitude() - 69.2401) < 1e-6 && !map.moveAnimation());
    QVERIFY(saveScreenshots(*picker, u"journey-location-picker-ann"_qs));
    QTest::mouseClick(picker->sendButton(), Qt::LeftButton);
    QVERIFY(!ann.chat()->showLocation());
    QTRY_VERIFY_WITH_TIMEOUT(ann.store->messages().size() == 5 || ann.store->error(), networkWait);
    QVERIFY2(!ann.store->error(), qPrintable(errorOf(ann)));
    // The note was typed into the ordinary draft, so the draft has to be empty again once it has
    // gone out with the place.
    QTRY_VERIFY(!ann.store->sending() && ann.store->draft().isEmpty());
    shoot(u"ann-sent-every-kind"_qs);

    // Ben's list shows the conversation with five unread.
    showSection(ben, u"Chats"_qs);
    // QTRY evaluates its condition anew on each try, so each try first moves Ben's clock on by one
    // poll interval and then reads the badge. The inner parentheses keep the macro from taking the
    // comma as the start of another argument.
    QTRY_VERIFY_WITH_TIMEOUT((ben.poll(), unreadBadge(ben, m_chat) == 5), networkWait);
    shoot(u"ben-unread"_qs);

    // He opens it and finds every row.
    openConversation(ben, m_chat);
    QTRY_COMPARE_WITH_TIMEOUT(ben.chat()->messageList().model().rowCount(), 5, networkWait);
    const qint64 annId = ann.store->user()->id();
    const auto said = findMessage(ben, [&](const ChatMessage& m) { return m.text == text; });
    // The three attachments are told apart by kind: one is an image, one is a voice file, and the
    // table is the one that is neither.
    const auto photo = findMessage(ben, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && ChatView::imageFile(m.attachments.first());
    });
    const auto file = findMessage(ben, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && !ChatView::imageFile(m.attachments.first()) &&
               !ChatView::voiceFile(m.attachments.first());
    });
    const auto spoken = findMessage(ben, [](const ChatMessage& m) {
        return m.attachments.size() == 1 && ChatView::voiceFile(m.attachments.first());
    });
    const auto place = findMessage(
        ben, [](const ChatMessage& m) { return ChatView::locationMessage(m.text).has_value(); });
    // All five are read through their optionals from here on, so a missing one has to stop the
    // step now.
    QVERIFY(said && photo && file && spoken && place);
    for (const auto& message : {said, photo, file, spoken, place}) {
        QCOMPARE(message->sender, annId);
        QVERIFY(!message->locked);
    }
    const LocationReading reading = *ChatView::locationMessage(place->text);
    QCOMPARE(reading.note, u"Meet at the pier"_qs);
    QVERIFY(std::abs(reading.lat - 41.2995) < 1e-6 && std::abs(reading.lon - 69.2401) < 1e-6);
    QCOMPARE(file->attachments.first().string(u"original_name"), u"tide table.csv"_qs);
    MessageList& list = ben.chat()->messageList();
    QTRY_VERIFY_WITH_TIMEOUT(ben.store->previews().contains(photo->attachments.first().id()),
                             networkWait);

    // The link opens in the browser.
    m_links.opened.clear();
    clickPart(list, said->id, Part::Piece, 0);
    // Compares the whole list: exactly one link was opened, and it ends with the query, without
    // the words that follow it in the message.
    QCOMPARE(m_links.opened, QList<QUrl>{QUrl(u"https://example.org/tides?day=6"_qs)});

    // The voice note plays as recorded.
    clickPart(list, spoken->id, Part::Voice, 0);
    QTRY_COMPARE_WITH_TIMEOUT(ben.player.played(), QList<QByteArray>{voice}, networkWait);

    // The file is saved byte for byte where he chooses.
    clickPart(list, file->id, Part::File, 0);
    // Saving asks for a place through the same fake dialogs as attaching. The request is checked
    // for the file's original name before it is answered, and the path given is a different name,
    // so the copy cannot be confused with Ann's file.
    QTRY_COMPARE(ben.dialogs.pending(), 1);
    QCOMPARE(ben.dialogs.requests().last().proposedName, u"tide table.csv"_qs);
    const QString saved = m_folder.filePath(u"saved by ben.csv"_qs);
    QVERIFY(ben.dialogs.choose(saved));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), networkWait);
    QCOMPARE(readFile(saved), table);
    QVERIFY2(!ben.store->error(), qPrintable(errorOf(ben)));
    list.view().scrollToEnd(false);
    shoot(u"ben-reads"_qs);

    // He replies, with an emoji from the panel.
    Composer* reply = composerOf(ben);
    QTest::mouseClick(reply->emojiToggle(), Qt::LeftButton);
    QVERIFY(reply->emojiPanel()->isVisible());
    reply->draftEdit()->setFocus();
    QTest::keyClicks(reply->draftEdit(), u"See you at the pier "_qs);
    EmojiGridView& grid = reply->emojiPanel()->grid();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(reply->emojiPanel()->model().index(0, 0)).center());
    // The answer is read back from the draft, so the test need not know which emoji comes first in
    // the panel. The typed words with their last space are 20 characters long; anything longer
    // shows that the click added something after them.
    const QString answer = ben.store->draft();
    QVERIFY(answer.startsWith(u"See you at the pier "_qs) && answer.size() > 20);
    QTest::mouseClick(reply->emojiToggle(), Qt::LeftButton);
    // Five messages from Ann and this reply.
    clickSend(ben, 6);
    QTRY_VERIFY_WITH_TIMEOUT((ann.poll(), countMessages(ann, answer) == 1), networkWait);
    shoot(u"ben-replied"_qs);

    // Ann's shared media lists her photo, file and voice note.
    showSection(ann, u"Shared media"_qs);
    auto* media = qobject_cast<MediaView*>(ann.workspace()->sectionPanel());
    QVERIFY(media);
    QTRY_COMPARE_WITH_TIMEOUT(media->model()->files().size(), 3, networkWait);
    shoot(u"ann-shared-media"_qs);
    // The next step expects Ann to have the conversation open again.
    openConversation(ann, m_chat);
}

// Ann has to be reading older messages when Ben's arrive: they must be counted on the jump button
// without moving her view, and the count must go away once she is back at the end.
void TestJourney::annCountsBensNewMessages() {
    MessengerClient& ann = *m_ann;
    MessengerClient& ben = *m_ben;
    QVERIFY(ann.chat() && ben.chat());
    MessageList& list = ann.chat()->messageList();
    QScrollBar* bar = list.view().verticalScrollBar();
    // The list has settled: the photo's preview and the map's tiles are in.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ann.store->messages().begin(), ann.store->messages().end(),
                                         [&](const ChatMessage& m) {
                                             return m.attachments.size() == 1 &&
                                                    ChatView::imageFile(m.attachments.first()) &&
                                                    ann.store->previews().contains(
                                                        m.attachments.first().id());
                                         }) &&
                                 MapTileSource::shared().pendingCount() == 0,
                             networkWait);
    // The starting point is a list at its end that follows new messages. Pictures that arrived
    // later could change row heights and move the list, which would blur what the scroll checks
    // below prove.
    QTRY_VERIFY(list.followingMessages() && list.view().distanceToEnd() == 0);
    // Without enough to scroll, the top of the list would also be close to its end, and Ann would
    // not count as having left it.
    QVERIFY2(bar->maximum() > 200, "Ann's list is too short to scroll");

    // Ann scrolls up to the top once and stays there; Ben sends three messages.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QTRY_VERIFY(!list.followingMessages());
    // Gives work that is still queued a chance to run, so that a delayed scroll back to the end
    // would be caught by the two checks that follow.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->minimum());
    QVERIFY(!list.followingMessages());
    const qsizetype before = ann.store->messages().size();
    for (const QString& line : {u"Bring the kite"_qs, u"And sandwiches"_qs, u"Low tide at 2"_qs})
        sendText(ben, line);
    QTRY_VERIFY_WITH_TIMEOUT((ann.poll(), ann.store->messages().size() == before + 3), networkWait);
    // The count may follow the messages a little later, hence the wait. The scroll bar is compared
    // again afterwards because the arrival of messages must not have moved it.
    QTRY_COMPARE(list.newMessageCount(), 3);
    QVERIFY(list.jumpButton()->isVisible());
    QCOMPARE(list.jumpButton()->text(), u"New messages · 3"_qs);
    QCOMPARE(bar->value(), bar->minimum());
    shoot(u"ann-counts-three"_qs);

    // The jump button takes her back to the newest message.
    QTest::mouseClick(list.jumpButton(), Qt::LeftButton);
    // The list may take a while to reach the end, so its distance is waited for; the button hides
    // and the count returns to 0 after that.
    QTRY_COMPARE(list.view().distanceToEnd(), 0);
    QTRY_VERIFY(list.jumpButton()->isHidden());
    QCOMPARE(list.newMessageCount(), 0);
    QVERIFY(list.followingMessages());
}

// Follows one message through a refused send, the queue and a retry. What matters at the end is
// the number of copies: it has to reach Ben exactly once, even though the client tried to send it
// more than once.
void TestJourney::refusedSendIsRetriedOnce() {
    MessengerClient& ann = *m_ann;
    MessengerClient& ben = *m_ben;
    const QString text = u"Is the kite red or blue?"_qs;

    // The server refuses the send: the alert says so and the message waits in the queue.
    QVERIFY(m_server->setFault(u"messages_send"_qs, 503));
    Composer* composer = composerOf(ann);
    QVERIFY(composer);
    const qsizetype before = ann.store->messages().size();
    // sendText() is no help here, since it takes an error as a failure, while in this step the
    // error is what should happen.
    composer->draftEdit()->setFocus();
    QTest::keyClicks(composer->draftEdit(), text);
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ann.root().errorAlert().box(), networkWait);
    QTRY_VERIFY(!ann.store->sending());
    // A refused message is not added to the conversation; it is found in the outgoing queue
    // instead.
    QCOMPARE(ann.store->messages().size(), before);
    shoot(u"ann-send-refused"_qs);
    QTest::mouseClick(ann.root().errorAlert().box()->button(QMessageBox::Ok), Qt::LeftButton);
    // The words stay in the field; she clears it.
    if (!composer->draftEdit()->toPlainText().isEmpty()) {
        composer->draftEdit()->setFocus();
        // Selects everything and deletes it. The draft must be empty before the step goes on, as
        // text left in it would be joined with whatever is typed next.
        QTest::keyClick(composer->draftEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(composer->draftEdit(), Qt::Key_Delete);
    }
    QTRY_COMPARE(ann.store->draft(), QString());

    QTest::mouseClick(ann.workspace()->rail()->accountButton(), Qt::LeftButton);
    auto* queue = qobject_cast<OutboxView*>(openSettingsPage(ann, u"Outgoing queue"_qs));
    QVERIFY(queue);
    // One block for the one refused message. Its heading carries the conversation's id, so for
    // conversation 3 it reads "Chat #3 · Pending".
    QTRY_COMPARE(queue->blocks().size(), 1);
    QCOMPARE(queue->blocks().first()->headerLabel()->text(),
             QStringLiteral("Chat #%1 \u00B7 Pending").arg(m_chat));
    shoot(u"ann-queue-pending"_qs);

    // Once the server takes sends again, Retry delivers it.
    QVERIFY(m_server->clearFaults());
    QTest::mouseClick(queue->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!queue->retrying(), networkWait);
    // Confirmed: the record stays with its message id until she forgets it.
    QTRY_VERIFY_WITH_TIMEOUT(queue->blocks().size() == 1 && queue->blocks().first()->forgetButton(),
                             networkWait);
    QVERIFY(!queue->blocks().first()->headerLabel()->text().endsWith(u"Pending"_qs));
    QVERIFY2(!ann.store->error(), qPrintable(errorOf(ann)));
    shoot(u"ann-queue-delivered"_qs);

    // Ben sees it once, and still once after both have polled on past the next replay.
    QTRY_VERIFY_WITH_TIMEOUT((ben.poll(), countMessages(ben, text) == 1), networkWait);
    // Ten rounds move each client's clock on by 80 seconds, at 8 seconds a poll. The short real
    // waits, about half a second in total, let the events and replies caused by each poll be
    // handled before the next.
    for (int i = 0; i < 10; ++i) {
        ann.poll();
        ben.poll();
        QTest::qWait(50);
    }
    QTRY_VERIFY(!ann.store->sending());
    // `before` was counted on Ann's side, where both clients held the same messages, so Ben's
    // total may have grown by one and no more. Together with the count of the text this rules out
    // a second copy.
    QTRY_VERIFY_WITH_TIMEOUT((ben.poll(), ben.store->messages().size() == before + 1), networkWait);
    QCOMPARE(countMessages(ben, text), 1);
    showSection(ann, u"Chats"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(countMessages(ann, text), 1, networkWait);
}

// Uses the message left by the retry step. It is looked for in each place it can be: Ann's list,
// her history on disk, and then Ben's store and his list.
void TestJourney::deletedMessageLeavesBen() {
    MessengerClient& ann = *m_ann;
    MessengerClient& ben = *m_ben;
    const QString text = u"Is the kite red or blue?"_qs;
    if (ann.store->section() != u"Chats")
        showSection(ann, u"Chats"_qs);
    QTRY_VERIFY(ann.chat());
    const auto mine = findMessage(ann, [&](const ChatMessage& m) { return m.text == text; });
    QVERIFY(mine);
    QTRY_VERIFY(ann.chat()->messageList().model().rowOf(mine->id) >= 0);
    // The message must first be seen on disk; otherwise finding it absent after the deletion would
    // prove nothing.
    QTRY_VERIFY(storedOnDisk(ann, m_chat, mine->id));

    // Her message's menu: Delete.
    clickPart(ann.chat()->messageList(), mine->id, Part::Row);
    QMenu* menu = ann.chat()->messageMenu().openMenu();
    QVERIFY(menu && menu->isVisible());
    shoot(u"ann-message-menu"_qs);
    QVERIFY(clickMenuEntry(menu, u"delete"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(
        !findMessage(ann, [&](const ChatMessage& m) { return m.id == mine->id; }), networkWait);
    QVERIFY2(!ann.store->error(), qPrintable(errorOf(ann)));
    // It is gone from her local history too, before anything of hers asks the server again
    // (which would also take it away).
    QTRY_VERIFY(!storedOnDisk(ann, m_chat, mine->id));

    // Ben's next poll takes it away.
    QVERIFY(findMessage(ben, [&](const ChatMessage& m) { return m.id == mine->id; }));
    QTRY_VERIFY_WITH_TIMEOUT(
        (ben.poll(), !findMessage(ben, [&](const ChatMessage& m) { return m.id == mine->id; })),
        networkWait);
    // The list on screen has to follow the store: -1 means that the row is gone from the model as
    // well.
    QCOMPARE(ben.chat()->messageList().model().rowOf(mine->id), -1);
    shoot(u"deleted-on-both-sides"_qs);
}

// Relies on the first text of the journey being the only one with the word, so one hit is
// expected. The click on it has to open the conversation and bring that message into view.
void TestJourney::benFindsAnnsWordInHisHistory() {
    MessengerClient& ben = *m_ben;
    const auto said = findMessage(
        ben, [](const ChatMessage& m) { return m.text.startsWith(u"Saturday plan"_qs); });
    QVERIFY(said);

    showSection(ben, u"Search"_qs);
    auto* search = qobject_cast<SearchView*>(ben.workspace()->sectionPanel());
    QVERIFY(search);
    // Typed in lower case although the message has a capital S, so the search must not depend on
    // case.
    QTest::keyClicks(search->searchInput()->lineEdit(), u"saturday"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(!search->results().hits.isEmpty(), networkWait);
    QCOMPARE(search->results().hits.size(), 1);
    QCOMPARE(search->results().hits.first().message(), said->id);
    QVERIFY(search->failure().isEmpty());
    shoot(u"ben-search"_qs);

    // The model can also hold rows that are not hits, so the row to click is looked for and not
    // assumed to be the first. Since there is exactly one hit, the last match found is that one.
    int row = -1;
    for (int i = 0; i < search->model()->rowCount(); ++i) {
        if (search->model()->item(i).hit)
            row = i;
    }
    QVERIFY(row >= 0);
    clickRow(*search->list(), row);
    QTRY_COMPARE(ben.store->section(), u"Chats"_qs);
    QCOMPARE(ben.store->selected(), std::optional<qint64>(m_chat));
    QTRY_VERIFY(ben.chat());
    MessageList& list = ben.chat()->messageList();
    QTRY_COMPARE_WITH_TIMEOUT(list.positionedSearchMessage(), std::optional<qint64>(said->id),
                              networkWait);
    // Beyond the list naming the message as its target, the middle of its row has to lie inside
    // the visible area.
    QTRY_VERIFY(list.view().viewport()->rect().contains(list.view().rowRect(said->id).center()));
    shoot(u"ben-search-hit-opened"_qs);
}

void TestJourney::annCallsBen() {
    QVERIFY(m_chat > 0);
    // An empty selection also differs from the id, so the conversation is opened in that case too.
    if (m_ann->store->selected() != m_chat)
        openConversation(*m_ann, m_chat);

    // Ann's call button opens her call window; its page starts the call.
    QTest::mouseClick(m_ann->chat()->header().voiceCallButton(), Qt::LeftButton);
    // The window exists as soon as the click is handled, but the call's id arrives later from the
    // server, so it is waited for before Ben's side is compared with it.
    QCOMPARE(m_ann->callWindows.windows().size(), 1);
    CallWindow* outgoing = m_ann->callWindows.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, networkWait);
    const qint64 call = outgoing->callID();

    // Ben's next poll rings; he accepts on the sheet and his window joins the call.
    QTRY_VERIFY_WITH_TIMEOUT((m_ben->poll(), m_ben->root().callPresenter().sheet()), networkWait);
    IncomingCallSheet* sheet = m_ben->root().callPresenter().sheet();
    // The sheet must belong to the call Ann has just started, which the id shows more firmly than
    // her name does.
    QCOMPARE(sheet->call().id(), call);
    QCOMPARE(sheet->callerLabel()->text(), u"Ann Archer"_qs);
    QVERIFY(saveScreenshots(*sheet, u"journey-call-sheet-ben"_qs));
    shoot(u"ringing"_qs);
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    QCOMPARE(m_ben->callWindows.windows().size(), 1);
    CallWindow* incoming = m_ben->callWindows.windows().first();
    // Ben's window joins a call that already exists, so its id is there at once, unlike in Ann's
    // window.
    QCOMPARE(incoming->callID(), call);
    QTRY_COMPARE_WITH_TIMEOUT(pageState(*incoming), u"Connected"_qs, networkWait);
    QTRY_COMPARE_WITH_TIMEOUT(pageState(*outgoing), u"Connected"_qs, networkWait);
    QVERIFY(saveScreenshots(*outgoing->window(), u"journey-call-window-ann"_qs));
    QVERIFY(saveScreenshots(*incoming->window(), u"journey-call-window-ben"_qs));
    shoot(u"in-call"_qs);

    // Ann hangs up on her page; Ben's window closes with it.
    QVERIFY(clickHangUp(*outgoing));
    // The windows leave the lists when the call ends, so `outgoing` and `incoming` must not be
    // used after this point. Ben's clock is not moved during the wait: his window has to close
    // without a poll.
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->callWindows.windows().isEmpty(), networkWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_ben->callWindows.windows().isEmpty(), networkWait);

    // Both Calls panels list the call, ended.
    for (MessengerClient* client : {m_ann.get(), m_ben.get()}) {
        showSection(*client, u"Calls"_qs);
        auto* calls = qobject_cast<CallsView*>(client->workspace()->sectionPanel());
        QVERIFY(calls);
        // Reads the model again on each try, because the row may be listed before its status has
        // become "ended". Both the id and the status must match in the same row.
        auto listed = [&] {
            const QList<Row>& rows = calls->model()->items();
            return std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
                return row.id() == call && row.string(u"status") == u"ended";
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), networkWait);
    }
    shoot(u"calls-panel"_qs);
}

// The settings are shared by both clients, so whatever this step changes applies to Ben as well;
// it therefore ends in English and with the system appearance again.
void TestJourney::annChangesLanguageAndAppearance() {
    AppSettings& settings = journeySettings();
    QTest::mouseClick(m_ann->workspace()->rail()->accountButton(), Qt::LeftButton);
    QCOMPARE(m_ann->store->section(), u"Settings"_qs);

    auto* language = qobject_cast<LanguagePage*>(openSettingsPage(*m_ann, u"Language"_qs));
    QVERIFY(language);
    chooseLanguage(*language, u"ar"_qs);
    QCOMPARE(settings.language(), u"ar"_qs);
    QCOMPARE(m_ann->window().layoutDirection(), Qt::RightToLeft);
    auto* panel = qobject_cast<SettingsView*>(m_ann->workspace()->sectionPanel());
    // The row is still found by its English title while its label shows the translation.
    QCOMPARE(panel->pageRow(u"Language"_qs)->label()->text(), u"اللغة"_qs);

    // Every section in Arabic, light and dark, to be looked at: the rows are mirrored.
    for (const QString& section :
         {u"Contacts"_qs, u"Calls"_qs, u"Search"_qs, u"Shared media"_qs}) {
        showSection(*m_ann, section);
        // Turns the section into a file name part: "Shared media" becomes "arabic-shared-media".
        shoot(u"arabic-"_qs + QString(section).toLower().replace(u' ', u'-'));
    }
    showSection(*m_ann, u"Chats"_qs);
    openConversation(*m_ann, m_chat);
    shoot(u"arabic-chat"_qs);
    QTest::mouseClick(m_ann->workspace()->rail()->accountButton(), Qt::LeftButton);
    QCOMPARE(m_ann->store->section(), u"Settings"_qs);
    // The panel is asked for again, since the one fetched earlier belonged to the settings as
    // shown before the other sections were visited.
    panel = qobject_cast<SettingsView*>(m_ann->workspace()->sectionPanel());
    QVERIFY(panel);

    auto* appearance = qobject_cast<AppearancePage*>(openSettingsPage(*m_ann, u"Appearance"_qs));
    QVERIFY(appearance);
    SegmentedControl* picker = appearance->picker();
    // The third segment is "dark"; further down the first one is "system".
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(2).center());
    QCOMPARE(settings.appearance(), u"dark"_qs);
    // The application's palette has to change within the click, while the window is given time to
    // take it over.
    QCOMPARE(colorSchemeOf(QApplication::palette()), ColorScheme::Dark);
    QTRY_COMPARE(colorSchemeOf(m_ann->window().palette()), ColorScheme::Dark);
    // shoot() would take the pictures in both palettes by itself; here the one Ann has chosen is
    // to be seen.
    shootAsShown(u"arabic-dark"_qs);

    // And back.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());
    QCOMPARE(settings.appearance(), u"system"_qs);
    language = qobject_cast<LanguagePage*>(openSettingsPage(*m_ann, u"Language"_qs));
    QVERIFY(language);
    chooseLanguage(*language, u"en"_qs);
    QCOMPARE(m_ann->window().layoutDirection(), Qt::LeftToRight);
    QCOMPARE(panel->pageRow(u"Language"_qs)->label()->text(), u"Language"_qs);
    shoot(u"english-again"_qs);
}

// Checks that the history kept on disk outlasts signing out. The ids shown before leaving are
// compared with those shown after signing in again, at a time when the server will not list the
// messages.
void TestJourney::annSignsOutAndInAgain() {
    QVERIFY(m_chat > 0);
    // What her conversation holds as she leaves.
    QList<qint64> history;
    if (m_ann->store->selected() == m_chat) {
        for (const ChatMessage& message : m_ann->store->messages())
            history.append(message.id);
    }
    // Makes sure there is something to compare: if nothing had been collected, an empty list
    // afterwards would pass as equal.
    QVERIFY(history.size() > 5);
    if (m_ann->store->section() != u"Settings")
        QTest::mouseClick(m_ann->workspace()->rail()->accountButton(), Qt::LeftButton);
    auto* settings = qobject_cast<SettingsView*>(m_ann->workspace()->sectionPanel());
    QVERIFY(settings);
    QTest::mouseClick(settings->signOutRow(), Qt::LeftButton);
    // A QPointer turns null by itself if the confirmation is deleted, so the check below and the
    // click do not work on a dangling pointer.
    QPointer<Confirmation> confirmation = settings->confirmation();
    QVERIFY(confirmation);
    QTest::mouseClick(confirmation->actionButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_ann->root().page(), RootView::Page::SignIn, networkWait);
    shoot(u"signed-out"_qs);

    signIn(*m_ann);
    // Stops here if signIn() failed, since its checks return only from the helper.
    QVERIFY(!QTest::currentTestFailed());

    // Her stored history shows while the server refuses to answer for the conversation.
    QVERIFY(m_server->setFault(u"conversation_members"_qs, 503));
    // The faults are set after signing in, which still needs the server, and before the
    // conversation is opened, so the rows that appear cannot come from a successful answer to
    // these requests.
    QVERIFY(m_server->setFault(u"messages_list"_qs, 503));
    openConversation(*m_ann, m_chat);
    ChatView* chat = m_ann->chat();
    QVERIFY(chat);
    // The alert shows that a request has really been refused; only then do the rows prove anything
    // about the stored history.
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->root().errorAlert().box(), networkWait);
    const MessageListModel& rows = chat->messageList().model();
    // Collected from the first row to the last, so the comparison covers the order as well as the
    // set of messages.
    QList<qint64> shown;
    for (int row = 0; row < rows.rowCount(); ++row)
        shown.append(rows.idAt(row));
    QCOMPARE(shown, history);
    shoot(u"history-offline"_qs);
    QTest::mouseClick(m_ann->root().errorAlert().box()->button(QMessageBox::Ok), Qt::LeftButton);
    // Takes both refusals back, so the server ends the journey answering normally.
    QVERIFY(m_server->clearFaults());
}

// The test object lives on main's stack and so outlasts the run, along with its folder and link
// catcher. No application object has been created here yet, which is why the clients with their
// windows are made in initTestCase() and not in the constructor.
int main(int argc, char** argv) {
    TestJourney tests;
    return runWebTests(argc, argv, tests);
}

#include "test_journey.moc"
