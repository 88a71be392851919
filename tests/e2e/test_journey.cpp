// Two people, each with a whole client of their own, meet on one development server and use
// every screen, driven only through the widgets of their windows. The steps run in order and
// build on each other; every step leaves screenshots of both windows.

#include "messenger_client.h"

#include "app/appearance.h"
#include "app/conversation_list.h"
#include "app/conversation_list_model.h"
#include "app/error_alert.h"
#include "app/incoming_call_sheet.h"
#include "app/login_view.h"
#include "app/navigation_rail.h"
#include "app/prominent_button.h"
#include "app/search_input.h"
#include "app/segmented_control.h"
#include "calls/call_window.h"
#include "conversation/chat_header.h"
#include "conversation/chat_view.h"
#include "conversation/map_tiles.h"
#include "conversation/message_list.h"
#include "conversation/message_list_model.h"
#include "panels/calls_view.h"
#include "panels/confirmation.h"
#include "panels/contacts_view.h"
#include "panels/display_pages.h"
#include "panels/settings_view.h"
#include "tests/app/screenshots.h"
#include "tests/calls/call_window_test_support.h"
#include "tests/support/dev_server.h"
#include "tests/support/scripted_https_server.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>

using namespace nerio;
using namespace nerio::test;

namespace {

constexpr int networkWait = 30000;

AppSettings& journeySettings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioTests"));
    QCoreApplication::setApplicationName(QStringLiteral("journey"));
    return AppSettings::shared();
}

// A map tile of a plain street grid.
QByteArray gridTile() {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xee, 0xeb, 0xe4));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 8));
    for (int at = 32; at < 256; at += 96) {
        painter.drawLine(at, 0, at, 256);
        painter.drawLine(0, at, 256, at);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString password(const MessengerClient& client) {
    return client.name().toLower() + u"-password-1"_qs;
}

// The rail's button for `section` (its English title).
QAbstractButton* railButton(const MessengerClient& client, const QString& section) {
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
    const QModelIndex index = view.model()->index(row, 0);
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
}

// The row of `conversation` in the client's conversation list, -1 while it is not listed.
int conversationRow(const MessengerClient& client, qint64 conversation) {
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

QString errorOf(const MessengerClient& client) {
    return client.store ? client.store->error().value_or(QString()) : QString();
}

QString pageState(CallWindow& window) {
    return evaluate(window, QStringLiteral("document.getElementById('state').textContent"))
        .toString();
}

// Clicks the page's "Hang up" button with the mouse, where the page shows it.
bool clickHangUp(CallWindow& window) {
    const QVariantMap box =
        evaluate(window, QStringLiteral("(() => { const r = document.getElementById('hangup')"
                                        ".getBoundingClientRect(); return {x: r.x + r.width / 2,"
                                        " y: r.y + r.height / 2}; })()"))
            .toMap();
    QWidget* surface = window.view() ? window.view()->focusProxy() : nullptr;
    if (box.isEmpty() || !surface)
        return false;
    const QPoint centre(qRound(box.value(u"x"_qs).toDouble()),
                        qRound(box.value(u"y"_qs).toDouble()));
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
    return true;
}

} // namespace

class TestJourney : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void bothRegisterAndAnnFindsBen();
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
    // Both windows into the screenshot folder, in the dark and the light palette.
    void shoot(const QString& step);
    // Both windows as they are now.
    void shootAsShown(const QString& step);

    QTemporaryDir m_folder;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<ScriptedHttpsServer> m_tileServer;
    std::unique_ptr<MessengerClient> m_ann;
    std::unique_ptr<MessengerClient> m_ben;
    qint64 m_chat = 0;
    int m_step = 0;
};

void TestJourney::initTestCase() {
    AppSettings& settings = journeySettings();
    settings.setLanguage(QStringLiteral("en"));
    settings.setAppearance(QStringLiteral("system"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.247"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // The maps take their tiles from a server of the test's own; the clients trust both
    // servers' authorities.
    m_tileServer =
        std::make_unique<ScriptedHttpsServer>(QHostAddress(QStringLiteral("127.0.0.246")));
    QVERIFY(m_tileServer->isListening());
    m_tileServer->setDefaultReply(
        std::move(ScriptedReply{200, {}, gridTile()}).withHeader("Content-Type", "image/png"));
    QFile authorities(m_folder.filePath(QStringLiteral("authorities.pem")));
    QVERIFY(authorities.open(QIODevice::WriteOnly));
    for (const QString& file : {m_server->authorityFile(), m_tileServer->authorityFile()}) {
        QFile pem(file);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        authorities.write(pem.readAll() + '\n');
    }
    authorities.close();
    qputenv("NERIO_EXTRA_CA_FILE", authorities.fileName().toLocal8Bit());
    qputenv(MapTileSource::baseVariable, m_tileServer->base().toEncoded());

    // This run's screenshots only.
    QDir screenshots(QStringLiteral(NERIO_SCREENSHOT_DIR));
    for (const QString& file : screenshots.entryList({u"journey-*.png"_qs}, QDir::Files))
        screenshots.remove(file);

    m_ann = std::make_unique<MessengerClient>(u"Ann"_qs, m_server->baseUrl(), settings);
    m_ben = std::make_unique<MessengerClient>(u"Ben"_qs, m_server->baseUrl(), settings);
    m_ann->launch();
    m_ben->launch();
    QVERIFY(QTest::qWaitForWindowExposed(&m_ann->window()));
    QVERIFY(QTest::qWaitForWindowExposed(&m_ben->window()));
}

void TestJourney::cleanupTestCase() {
    m_ann.reset();
    m_ben.reset();
    m_server.reset();
    m_tileServer.reset();
}

void TestJourney::registerAccount(MessengerClient& client, const QString& displayName) {
    QTRY_COMPARE_WITH_TIMEOUT(client.root().page(), RootView::Page::SignIn, networkWait);
    auto* login = qobject_cast<LoginView*>(client.root().screen());
    QVERIFY(login);
    SegmentedControl* mode = login->modePicker();
    QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
    QVERIFY(login->form().registering);
    QTest::keyClicks(login->displayNameField(), displayName);
    QTest::keyClicks(login->usernameField(), client.name().toLower());
    QTest::keyClicks(login->passwordField(), password(client));
    QTest::keyClicks(login->confirmationField(), password(client));
    QVERIFY(login->submitButton()->isEnabled());
    QTest::mouseClick(login->submitButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(client.store->user() || client.store->error(), networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    QTRY_COMPARE(client.root().page(), RootView::Page::Workspace);
}

void TestJourney::signIn(MessengerClient& client) {
    QTRY_COMPARE_WITH_TIMEOUT(client.root().page(), RootView::Page::SignIn, networkWait);
    auto* login = qobject_cast<LoginView*>(client.root().screen());
    QVERIFY(login);
    QVERIFY(!login->form().registering);
    QTest::keyClicks(login->usernameField(), client.name().toLower());
    QTest::keyClicks(login->passwordField(), password(client));
    // The sign-out may still be settling in (the button shows it busy).
    QTRY_VERIFY_WITH_TIMEOUT(login->submitButton()->isEnabled(), networkWait);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(client.store->user() || client.store->error(), networkWait);
    QVERIFY2(!client.store->error(), qPrintable(errorOf(client)));
    QTRY_COMPARE(client.root().page(), RootView::Page::Workspace);
}

void TestJourney::showSection(MessengerClient& client, const QString& section) {
    QAbstractButton* button = railButton(client, section);
    QVERIFY2(button, qPrintable(section));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(client.store->section(), section);
}

void TestJourney::openConversation(MessengerClient& client, qint64 conversation) {
    if (client.store->section() != u"Chats")
        showSection(client, u"Chats"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(conversationRow(client, conversation) >= 0, networkWait);
    clickRow(*client.chats()->list()->listView(), conversationRow(client, conversation));
    QCOMPARE(client.store->selected(), std::optional<qint64>(conversation));
    QTRY_VERIFY(client.chat());
}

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

void TestJourney::shoot(const QString& step) {
    ++m_step;
    const QString prefix = QStringLiteral("journey-%1-%2-").arg(m_step, 2, 10, QChar(u'0')).arg(step);
    for (MessengerClient* client : {m_ann.get(), m_ben.get()})
        QVERIFY(saveScreenshots(client->window(), prefix + client->name().toLower()));
}

void TestJourney::shootAsShown(const QString& step) {
    ++m_step;
    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString prefix = QStringLiteral("journey-%1-%2-").arg(m_step, 2, 10, QChar(u'0')).arg(step);
    for (MessengerClient* client : {m_ann.get(), m_ben.get()}) {
        QVERIFY(client->window().grab().save(
            folder.filePath(prefix + client->name().toLower() + u".png"_qs)));
    }
}

void TestJourney::bothRegisterAndAnnFindsBen() {
    registerAccount(*m_ann, u"Ann Archer"_qs);
    registerAccount(*m_ben, u"Ben Brook"_qs);
    QVERIFY(!QTest::currentTestFailed());
    shoot(u"registered"_qs);

    // Ann looks Ben up in Contacts and opens the conversation with him.
    showSection(*m_ann, u"Contacts"_qs);
    auto* contacts = qobject_cast<ContactsView*>(m_ann->workspace()->sectionPanel());
    QVERIFY(contacts);
    QTest::keyClicks(contacts->searchInput()->lineEdit(), u"ben"_qs);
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
    QTRY_COMPARE_WITH_TIMEOUT(m_ann->store->section(), u"Chats"_qs, networkWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->store->selected(), networkWait);
    m_chat = *m_ann->store->selected();
    QTRY_VERIFY(m_ann->chat());
    QCOMPARE(m_ann->chat()->header().titleText(), u"Ben Brook"_qs);
    QVERIFY2(!m_ann->store->error(), qPrintable(errorOf(*m_ann)));
    shoot(u"conversation"_qs);
}

void TestJourney::annCallsBen() {
    QVERIFY(m_chat > 0);
    if (m_ann->store->selected() != m_chat)
        openConversation(*m_ann, m_chat);

    // Ann's call button opens her call window; its page starts the call.
    QTest::mouseClick(m_ann->chat()->header().voiceCallButton(), Qt::LeftButton);
    QCOMPARE(m_ann->callWindows.windows().size(), 1);
    CallWindow* outgoing = m_ann->callWindows.windows().first();
    QTRY_VERIFY_WITH_TIMEOUT(outgoing->callID() > 0, networkWait);
    const qint64 call = outgoing->callID();

    // Ben's next poll rings; he accepts on the sheet and his window joins the call.
    QTRY_VERIFY_WITH_TIMEOUT((m_ben->poll(), m_ben->root().callPresenter().sheet()), networkWait);
    IncomingCallSheet* sheet = m_ben->root().callPresenter().sheet();
    QCOMPARE(sheet->call().id(), call);
    QCOMPARE(sheet->callerLabel()->text(), u"Ann Archer"_qs);
    QVERIFY(saveScreenshots(*sheet, u"journey-call-sheet-ben"_qs));
    shoot(u"ringing"_qs);
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    QCOMPARE(m_ben->callWindows.windows().size(), 1);
    CallWindow* incoming = m_ben->callWindows.windows().first();
    QCOMPARE(incoming->callID(), call);
    QTRY_COMPARE_WITH_TIMEOUT(pageState(*incoming), u"Connected"_qs, networkWait);
    QTRY_COMPARE_WITH_TIMEOUT(pageState(*outgoing), u"Connected"_qs, networkWait);
    QVERIFY(saveScreenshots(*outgoing->window(), u"journey-call-window-ann"_qs));
    QVERIFY(saveScreenshots(*incoming->window(), u"journey-call-window-ben"_qs));
    shoot(u"in-call"_qs);

    // Ann hangs up on her page; Ben's page follows and he closes his window.
    QVERIFY(clickHangUp(*outgoing));
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->callWindows.windows().isEmpty(), networkWait);
    QTRY_COMPARE_WITH_TIMEOUT(pageState(*incoming), u"Call ended"_qs, networkWait);
    incoming->window()->close();
    QTRY_VERIFY_WITH_TIMEOUT(m_ben->callWindows.windows().isEmpty(), networkWait);

    // Both Calls panels list the call, ended.
    for (MessengerClient* client : {m_ann.get(), m_ben.get()}) {
        showSection(*client, u"Calls"_qs);
        auto* calls = qobject_cast<CallsView*>(client->workspace()->sectionPanel());
        QVERIFY(calls);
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
    QCOMPARE(panel->pageRow(u"Language"_qs)->label()->text(), u"اللغة"_qs);

    auto* appearance = qobject_cast<AppearancePage*>(openSettingsPage(*m_ann, u"Appearance"_qs));
    QVERIFY(appearance);
    SegmentedControl* picker = appearance->picker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(2).center());
    QCOMPARE(settings.appearance(), u"dark"_qs);
    QCOMPARE(colorSchemeOf(QApplication::palette()), ColorScheme::Dark);
    QTRY_COMPARE(colorSchemeOf(m_ann->window().palette()), ColorScheme::Dark);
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

void TestJourney::annSignsOutAndInAgain() {
    QVERIFY(m_chat > 0);
    if (m_ann->store->section() != u"Settings")
        QTest::mouseClick(m_ann->workspace()->rail()->accountButton(), Qt::LeftButton);
    auto* settings = qobject_cast<SettingsView*>(m_ann->workspace()->sectionPanel());
    QVERIFY(settings);
    QTest::mouseClick(settings->signOutRow(), Qt::LeftButton);
    QPointer<Confirmation> confirmation = settings->confirmation();
    QVERIFY(confirmation);
    QTest::mouseClick(confirmation->actionButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_ann->root().page(), RootView::Page::SignIn, networkWait);
    shoot(u"signed-out"_qs);

    signIn(*m_ann);
    QVERIFY(!QTest::currentTestFailed());

    // Her stored history shows while the server does not answer for the conversation.
    QVERIFY(m_server->setFault(u"messages_list"_qs, 503));
    openConversation(*m_ann, m_chat);
    ChatView* chat = m_ann->chat();
    QVERIFY(chat);
    QTRY_VERIFY_WITH_TIMEOUT(m_ann->root().errorAlert().box(), networkWait);
    shoot(u"history-offline"_qs);
    QTest::mouseClick(m_ann->root().errorAlert().box()->button(QMessageBox::Ok), Qt::LeftButton);
    QVERIFY(m_server->clearFaults());
}

int main(int argc, char** argv) {
    TestJourney tests;
    return runWebTests(argc, argv, tests);
}

#include "test_journey.moc"
