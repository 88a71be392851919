// The History search panel against the development server: name matches at every keystroke,
// one history search per pause in typing, the notices, failures in red, and opening a hit.
// The saved history is written the way the store keeps it, sealed for the signed-in account.

#include "controls/search_input.h"
#include "controls/spinner.h"
#include "panel_fixture.h"
#include "panels/search_view.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "services/visible_text.h"
#include "tests/support/task_outcome.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

namespace {

// The signed-in account's own history, as the store keeps it.
struct OwnHistory {
    explicit OwnHistory(StoreHarness& harness)
        : vault(harness.keychain, harness.folder.path())
        , userId(harness.store->user()->id())
        , history(vault, userId, harness.folder.path())
        , identity(MessageCrypto::identity(vault, userId)) {}

    // Saves `texts` as the account's own messages 1, 2, ... of `conversation`, with its member
    // list `members`.
    void save(qint64 conversation, const QStringList& texts, const QJsonArray& members = {}) const {
        QJsonArray messages;
        qint64 id = 0;
        for (const QString& text : texts) {
            const QJsonObject sealed = MessageCrypto::encrypt(
                text,
                {Row(QJsonObject{{u"id"_qs, userId}, {u"public_key"_qs, identity.publicKeyText()}})},
                identity);
            messages.append(QJsonObject{
                {u"id"_qs, ++id},
                {u"sender_id"_qs, userId},
                {u"ciphertext"_qs, sealed.value(u"ciphertext")},
                {u"nonce"_qs, sealed.value(u"nonce")},
                {u"encrypted_key"_qs, Row(sealed).rows(u"keys").value(0).string(u"encrypted_key")},
                {u"sender_public_key"_qs, identity.publicKeyText()},
                {u"created_at"_qs, u"2026-12-17 08:%1:00"_qs.arg(id % 60, 2, 10, QLatin1Char('0'))},
            });
        }
        history.save(QJsonObject{{u"messages"_qs, messages}, {u"members"_qs, members}},
                     conversation);
    }

    Vault vault;
    qint64 userId;
    HistoryStore history;
    P256PrivateKey identity;
};

// A group conversation of the harness's account, named `title`; its id.
qint64 createGroup(StoreHarness& harness, const QString& title, qint64 member) {
    API api(harness.serverBase);
    api.setToken(harness.store->sessionToken());
    const auto created = outcome(api.request(
        endpoints::conversationsCreate(endpoints::ConversationType::Group, title, {member})));
    if (created.failed())
        return 0;
    if (!finish(harness.store->refreshConversations()))
        return created.value->integer(u"conversation_id");
    return 0;
}

// The direct conversation of the harness's account with `user`, created on the server; 0 when
// the server refused.
qint64 directWith(StoreHarness& harness, qint64 user) {
    API api(harness.serverBase);
    api.setToken(harness.store->sessionToken());
    const auto created = outcome(api.request(
        endpoints::conversationsCreate(endpoints::ConversationType::Direct, QString(), {user})));
    return created.failed() ? 0 : created.value->integer(u"conversation_id");
}

void type(SearchView& view, const QString& text) {
    QTest::keyClicks(view.searchInput()->lineEdit(), text);
}

// What each row shows: a name match's name, a hit's title and sender; without direction
// controls.
QStringList rowNames(const SearchView& view) {
    QStringList names;
    for (const SearchEntry& entry : view.model()->items())
        names.append(entry.hit ? entry.hit->title() + u" | "_qs + entry.hit->sender() : entry.name);
    for (QString& name : names)
        name.removeIf([](QChar c) { return isDirectionControl(c.unicode()); });
    return names;
}

QStringList rowKeys(const SearchView& view) {
    QStringList keys;
    for (const SearchEntry& entry : view.model()->items())
        keys.append(entry.key());
    return keys;
}

} // namespace

class TestSearchView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void namesFollowEveryKeystrokeHistoryWaitsForThePause();
    void interruptedSearchEndsCancelled_data();
    void interruptedSearchEndsCancelled();
    void limitAndIncompleteNotices();
    void failureShowsInRed();
    void openingResults_data();
    void openingResults();
    void namesAsTheConversationListShowsThem_data();
    void namesAsTheConversationListShowsThem();

private:
    // A signed-in account with the group "Straßenfest" (whose saved history holds one
    // message), and the panel on it.
    void prepare(const QString& name);

    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<StoreHarness> m_harness;
    std::unique_ptr<SearchView> m_view;
    qint64 m_group = 0;
    qint64 m_friend = 0;
    // Two people who both call themselves "bob".
    QList<qint64> m_bobs;
};

void TestSearchView::initTestCase() {
    AppSettings::shared().setLanguage(QStringLiteral("en"));
    m_server = startDevServer(QStringLiteral("127.0.23.5"));
    trustAuthorities({m_server->authorityFile()});
    StoreHarness friendAccount(m_server->baseUrl());
    signIn(friendAccount, u"search_friend"_qs, true);
    m_friend = friendAccount.store->user() ? friendAccount.store->user()->id() : 0;
    for (const QString& username : {u"search_bob_a"_qs, u"search_bob_b"_qs}) {
        StoreHarness bob(m_server->baseUrl());
        QVERIFY(!finish(bob.store->login(username, username + u"-pass-1"_qs, true, u"bob"_qs)));
        QVERIFY(bob.store->user());
        m_bobs.append(bob.store->user()->id());
    }
}

void TestSearchView::init() {
    // One account per test and table row.
    QString name = u"search_%1"_qs.arg(QString::fromLatin1(QTest::currentTestFunction()).left(12).toLower());
    if (const char* row = QTest::currentDataTag())
        name += QString::number(qHash(QByteArray(row)) % 10000);
    m_harness = std::make_unique<StoreHarness>(m_server->baseUrl());
    prepare(name);
}

void TestSearchView::cleanup() {
    m_view.reset();
    m_harness.reset();
}

void TestSearchView::prepare(const QString& name) {
    signIn(*m_harness, name, true);
    if (QTest::currentTestFailed())
        return;
    m_group = createGroup(*m_harness, u"Straßenfest"_qs, m_friend);
    QVERIFY(m_group > 0);
    OwnHistory(*m_harness).save(m_group, {u"Wir treffen uns in der Straße"_qs, u"Bis dann"_qs});
    m_harness->store->setSection(u"Search"_qs);
    m_view = std::make_unique<SearchView>(*m_harness->store, m_harness->clock);
    m_view->resize(560, 520);
    m_view->show();
}

void TestSearchView::namesFollowEveryKeystrokeHistoryWaitsForThePause() {
    SearchView& view = *m_view;
    QSignalSpy searches(&view, &SearchView::historySearchStarted);
    QCOMPARE(view.message()->text(), u"Search conversations and messages."_qs);
    QCOMPARE(view.findChild<QLabel*>()->text(), u"Search includes history saved on this computer."_qs);

    // Spaces alone: no search and no matches.
    type(view, u"   "_qs);
    QVERIFY(!view.searching());
    QVERIFY(view.message()->isVisible());
    view.searchInput()->setText(QString());

    // Full case folding: "STRASSE" matches "Straße". The name match is there at once; the
    // history waits until typing pauses for 250 ms.
    for (const QString& part : {u"ST"_qs, u"RAS"_qs, u"SE"_qs}) {
        type(view, part);
        QVERIFY(view.searching());
        QVERIFY(view.progress()->isVisible());
        m_harness->clock.advance(200ms);
        QCoreApplication::processEvents();
        QVERIFY(view.results().hits.isEmpty());
    }
    QCOMPARE(rowKeys(view), QStringList{u"c%1"_qs.arg(m_group)});
    QVERIFY(view.results().hits.isEmpty());
    QVERIFY(view.list()->isVisible());
    QCOMPARE(searches.size(), 0);
    m_harness->clock.advance(50ms);
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches.first().first().toString(), u"STRASSE"_qs);
    QTRY_VERIFY(!view.searching());
    QCOMPARE(rowKeys(view), (QStringList{u"c%1"_qs.arg(m_group), u"h%1-1"_qs.arg(m_group)}));
    QCOMPARE(view.results().hits.first().preview(), u"Wir treffen uns in der Straße"_qs);
    QVERIFY(!view.progress()->isVisible());
    QVERIFY(!view.incompleteNotice()->isVisible());
    QVERIFY(!view.limitNotice()->isVisible());
    QVERIFY(view.failure().isEmpty());
    QVERIFY(saveScreenshots(view, u"search-results"_qs));

    // A trailing space searches the same text again: the hits go until it answers.
    type(view, u" "_qs);
    QVERIFY(view.searching());
    QCOMPARE(rowKeys(view), QStringList{u"c%1"_qs.arg(m_group)});
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!view.searching());
    QCOMPARE(view.results().hits.size(), 1);
    QCOMPARE(searches.size(), 2);
    QCOMPARE(searches.last().first().toString(), u"STRASSE"_qs);

    // Nothing anywhere.
    view.searchInput()->setText(u"zzzz"_qs);
    QVERIFY(view.list()->isVisible());
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!view.searching());
    QVERIFY(view.message()->isVisible());
    QCOMPARE(view.message()->text(), u"Nothing found"_qs);
    QVERIFY(saveScreenshots(view, u"search-nothing"_qs));
}

void TestSearchView::interruptedSearchEndsCancelled_data() {
    QTest::addColumn<bool>("hidden"); // else the query changes
    QTest::newRow("new query") << false;
    QTest::newRow("panel hidden") << true;
}

void TestSearchView::interruptedSearchEndsCancelled() {
    QFETCH(bool, hidden);
    // A long history makes a long scan.
    QStringList many;
    for (int i = 0; i < 1500; ++i)
        many.append(u"needle number %1"_qs.arg(i));
    OwnHistory(*m_harness).save(900, many);

    SearchView& view = *m_view;
    QSignalSpy cancelled(&view, &SearchView::historySearchCancelled);
    type(view, u"needle"_qs);
    m_harness->clock.advance(250ms);
    QVERIFY(view.searching());
    if (hidden) {
        view.hide();
        QTRY_COMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first().first().toString(), u"needle"_qs);
        QVERIFY(view.results().hits.isEmpty());
        QVERIFY(view.failure().isEmpty());
        return;
    }

    // The scan for the old query ends cancelled; the new one answers without a failure.
    type(view, u"s"_qs);
    QVERIFY(view.searching());
    QVERIFY(view.results().hits.isEmpty());
    QTRY_COMPARE(cancelled.size(), 1);
    QCOMPARE(cancelled.first().first().toString(), u"needle"_qs);
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!view.searching());
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(view.failure().isEmpty());
    QVERIFY(!view.failureText()->isVisible());
    QCOMPARE(view.message()->text(), u"Nothing found"_qs);
    QVERIFY(!m_harness->store->error());
}

void TestSearchView::limitAndIncompleteNotices() {
    QStringList many;
    for (int i = 0; i < 230; ++i)
        many.append(u"report %1"_qs.arg(i));
    OwnHistory own(*m_harness);
    own.save(901, many);
    QFile damaged(QDir(own.history.directory()).filePath(u"902.encrypted"_qs));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(64, 'x'));
    damaged.close();

    SearchView& view = *m_view;
    type(view, u"REPORT"_qs);
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!view.searching());
    QCOMPARE(view.model()->rowCount(), 200);
    QCOMPARE(view.results().hits.first().id(), u"901-230"_qs);
    QVERIFY(view.limitNotice()->isVisible());
    QCOMPARE(view.limitNotice()->text(), u"Showing the latest 200 matches. Refine your search."_qs);
    QVERIFY(view.incompleteNotice()->isVisible());
    QCOMPARE(view.incompleteNotice()->text(), u"Some saved messages could not be searched."_qs);
    QVERIFY(saveScreenshots(view, u"search-notices"_qs));
}

void TestSearchView::failureShowsInRed() {
    // The history folder turned into a file: the scan cannot list it.
    const QString folder = OwnHistory(*m_harness).history.directory();
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SearchView& view = *m_view;
    type(view, u"straße"_qs);
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!view.searching());
    QVERIFY(!view.failure().isEmpty());
    QVERIFY(view.failureText()->isVisible());
    QCOMPARE(view.failureText()->text(), view.failure());
    QVERIFY(view.list()->isVisible()); // the name match, not "Nothing found"
    QCOMPARE(rowKeys(view), QStringList{u"c%1"_qs.arg(m_group)});
    QVERIFY(!m_harness->store->error()); // the panel shows it, not the alert
    QVERIFY(saveScreenshots(view, u"search-failure"_qs));
}

void TestSearchView::openingResults_data() {
    QTest::addColumn<int>("key"); // 0: a click
    QTest::newRow("click") << 0;
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestSearchView::openingResults() {
    QFETCH(int, key);
    SearchView& view = *m_view;
    type(view, u"strasse"_qs);
    m_harness->clock.advance(250ms);
    QTRY_COMPARE(view.model()->rowCount(), 2);

    // The hit opens its conversation at its message.
    openRow(*view.list(), 1, key);
    QCOMPARE(m_harness->store->section(), u"Chats"_qs);
    QCOMPARE(m_harness->store->selected(), std::optional<qint64>(m_group));
    QCOMPARE(m_harness->store->focusedMessageID(), std::optional<qint64>(1));

    // A name match opens the conversation with no message focused.
    m_harness->store->setSection(u"Search"_qs);
    openRow(*view.list(), 0, key);
    QCOMPARE(m_harness->store->section(), u"Chats"_qs);
    QCOMPARE(m_harness->store->selected(), std::optional<qint64>(m_group));
    QVERIFY(!m_harness->store->focusedMessageID());

    // A double click opens once, with its first click: its second press opens nothing more.
    if (key == 0) {
        m_harness->store->setSection(u"Search"_qs);
        const QPoint point(10, view.list()->visualRect(view.model()->index(0, 0)).center().y());
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(m_harness->store->section(), u"Chats"_qs);
        m_harness->store->setSection(u"Search"_qs);
        QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(m_harness->store->section(), u"Search"_qs);
    }
}

void TestSearchView::namesAsTheConversationListShowsThem_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("conversations that share a name")
        << u"bob"_qs << QStringList{u"bob @search_bob_a"_qs, u"bob @search_bob_b"_qs};
    QTest::newRow("a conversation with a name of its own") << u"ivy"_qs << QStringList{u"ivy"_qs};
    // The account writes as "bob" too, and as "cleo" where a member of that name writes.
    QTest::newRow("hits: titles and senders")
        << u"tea for"_qs << QStringList{u"bob @search_bob_a | bob @me"_qs, u"ivy | bob @me"_qs};
    QTest::newRow("hit of a sender whose name reads like another member's")
        << u"coffee"_qs << QStringList{u"team | cleo @me"_qs};
}

void TestSearchView::namesAsTheConversationListShowsThem() {
    QFETCH(QString, query);
    QFETCH(QStringList, shown);
    const qint64 bobA = directWith(*m_harness, m_bobs.value(0));
    const qint64 bobB = directWith(*m_harness, m_bobs.value(1));
    const qint64 ivy = createGroup(*m_harness, u"ivy"_qs, m_friend);
    const qint64 team = createGroup(*m_harness, u"team"_qs, m_friend);
    QVERIFY(bobA > 0 && bobB > 0 && ivy > 0 && team > 0);

    const qint64 own = m_harness->store->user()->id();
    const auto member = [](qint64 id, const QString& name, const QString& username) {
        return QJsonObject{{u"id"_qs, id}, {u"display_name"_qs, name}, {u"username"_qs, username}};
    };
    const QJsonArray asBob{member(own, u"bob"_qs, u"me"_qs)};
    OwnHistory history(*m_harness);
    history.save(bobA, {u"hello"_qs, u"tea for two"_qs}, asBob);
    history.save(ivy, {u"tea for three"_qs}, asBob);
    // The other "cleo" writes her C in Cyrillic.
    history.save(
        team, {u"coffee"_qs},
        {member(own, u"cleo"_qs, u"me"_qs), member(m_friend, u"\u0441leo"_qs, u"cleo2"_qs)});

    type(*m_view, query);
    m_harness->clock.advance(250ms);
    QTRY_VERIFY(!m_view->searching());
    QStringList names = rowNames(*m_view);
    names.sort();
    QCOMPARE(names.join(u'/'), shown.join(u'/'));
}

QTEST_MAIN(TestSearchView)
#include "test_search_view.moc"
