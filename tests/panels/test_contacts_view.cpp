// The Contacts panel: the debounced user search, answers that arrive out of order, and a row
// click or Space that opens the conversation. Against the development server over real TLS; a
// scripted server where the test must hold answers back or count requests.

#include "controls/search_input.h"
#include "panel_fixture.h"
#include "panels/contacts_view.h"
#include "services/app_settings.h"
#include "tests/store/scripted_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QTest>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

namespace {

// The endpoint name under which the scripted server is told its answers, holds requests back and
// lists what it received.
const QString search = QStringLiteral("users_search");

// A search answer with one user for each name. Ids count up from 101 and start over in each
// answer, so Alice and Alix, sent in separate answers, both have id 101; tests tell them apart by
// name.
ScriptedServer::Reply users(const QStringList& names) {
    QJsonArray rows;
    qint64 id = 100;
    for (const QString& name : names)
        rows.append(QJsonObject{{QStringLiteral("id"), ++id},
                                {QStringLiteral("display_name"), name},
                                {QStringLiteral("username"), name.toLower()}});
    return ok({{QStringLiteral("users"), rows}});
}

// The searched texts in the order the requests are listed. Full decoding turns an encoded space
// back into a plain one, so "al " can be compared as typed. A request without the parameter reads
// as an empty text.
QStringList searchedTexts(const ScriptedServer& server) {
    QStringList texts;
    for (const ScriptedServer::Request& request : server.requestsTo(search))
        texts.append(request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded));
    return texts;
}

QStringList names(const QList<Row>& rows) {
    QStringList list;
    for (const Row& row : rows)
        list.append(row.name());
    return list;
}

// Sends real key events to the field, adding to what it already holds. The harness clock stands
// still meanwhile; only advance() moves the search pause.
void type(ContactsView& view, const QString& text) {
    QTest::keyClicks(view.searchInput()->lineEdit(), text);
}

} // namespace

class TestContactsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void typingSendsOneSearchForTheFinalText();
    void leavingBeforeThePauseSendsNothing();
    void olderAnswerNeverReplacesNewer();
    void rowClickOpensTheConversation();

private:
    std::unique_ptr<DevServer> m_dev;
    // Shared by the tests that use it, so each of them clears the request list before it starts.
    std::unique_ptr<ScriptedServer> m_scripted;
};

void TestContactsView::initTestCase() {
    AppSettings::shared().setLanguage(QStringLiteral("en"));
    ScriptedServer::trustTestAuthority();
    // The scripted server's authority is read here, before the development server starts, and
    // passed on below together with that server's own, so that both are trusted.
    const QString scriptedAuthority = qEnvironmentVariable("NERIO_EXTRA_CA_FILE");
    m_scripted = std::make_unique<ScriptedServer>(QHostAddress(QStringLiteral("127.0.23.2")));
    // The standing answer is an empty list; a test that needs people holds the search or scripts
    // an answer of its own.
    m_scripted->answer(search, users({}));
    m_dev = startDevServer(QStringLiteral("127.0.23.1"));
    trustAuthorities({scriptedAuthority, m_dev->authorityFile()});
}

void TestContactsView::typingSendsOneSearchForTheFinalText() {
    m_scripted->clearRequests();
    StoreHarness harness(m_scripted->base());
    ContactsView view(*harness.store, harness.clock);
    view.resize(480, 400);
    view.show();

    // Shown with an empty field: one search for the empty text after the pause.
    harness.clock.advance(249ms);
    // One millisecond before the 250 ms pause ends the timer is still waiting; the next step fires
    // it.
    QCOMPARE(harness.clock.pendingTimers(), 1);
    harness.clock.advance(1ms);
    QTRY_COMPARE(searchedTexts(*m_scripted), QStringList{QString()});

    // Keystrokes 100 ms apart restart the wait; only the text that stays is searched, with
    // its spaces.
    for (const QChar letter : QStringLiteral("al ")) {
        // Keys fall at 0, 100 and 200 ms, and each gap is shorter than the pause. The loop ends
        // 100 ms after the last key, so the 150 ms that follow complete the 250.
        type(view, letter);
        harness.clock.advance(100ms);
    }
    harness.clock.advance(150ms);
    // The whole list is compared, so a search for "a" or "al" on the way would show up.
    QTRY_COMPARE(searchedTexts(*m_scripted), (QStringList{QString(), QStringLiteral("al ")}));
    QCOMPARE(harness.clock.pendingTimers(), 0);
    QCOMPARE(view.emptyText()->text(), QStringLiteral("Search by username to find people."));
}

void TestContactsView::leavingBeforeThePauseSendsNothing() {
    m_scripted->clearRequests();
    StoreHarness harness(m_scripted->base());
    ContactsView view(*harness.store, harness.clock);
    view.show();
    // Lets the search for the empty field go out first, so that the rest of the test concerns "bo"
    // alone.
    harness.clock.advance(250ms);
    QTRY_COMPARE(searchedTexts(*m_scripted).size(), 1);

    type(view, QStringLiteral("bo"));
    harness.clock.advance(200ms);
    // 200 of the 250 ms have passed when the panel is hidden. After ten more seconds no timer may
    // be left, so hiding has to cancel the wait.
    view.hide();
    harness.clock.advance(10s);
    QCOMPARE(harness.clock.pendingTimers(), 0);

    // Shown again, the panel searches what the field holds.
    view.show();
    harness.clock.advance(250ms);
    // "bo" appears once: it comes from the second showing, and the field kept its text while
    // hidden.
    QTRY_COMPARE(searchedTexts(*m_scripted), (QStringList{QString(), QStringLiteral("bo")}));
}

void TestContactsView::olderAnswerNeverReplacesNewer() {
    m_scripted->clearRequests();
    StoreHarness harness(m_scripted->base());
    ContactsView view(*harness.store, harness.clock);
    view.resize(480, 400);
    view.show();
    QList<QStringList> shown;
    // Records the list at every change. An older answer that showed briefly and was then replaced
    // would be missed by looking only at the final contacts.
    connect(harness.store.get(), &Store::contactsChanged, this,
            [&] { shown.append(names(harness.store->contacts())); });

    m_scripted->hold(search);
    // The clock has not moved since show(), so typing restarts the first pause and no search for
    // the empty text is sent. That is why one request is waiting below, not two.
    type(view, QStringLiteral("al"));
    harness.clock.advance(250ms);
    // The first request must have reached the server before the next key, which fixes the order:
    // index 0 is "al", index 1 is "ali".
    QTRY_COMPARE(m_scripted->waiting(search), 1);
    type(view, QStringLiteral("i"));
    harness.clock.advance(250ms);
    QTRY_COMPARE(m_scripted->waiting(search), 2);

    // The newer query's answer comes first; the older one after it changes nothing.
    m_scripted->releaseOne(search, 1, users({QStringLiteral("Alice")}));
    QTRY_COMPARE(names(harness.store->contacts()), QStringList{QStringLiteral("Alice")});
    m_scripted->release(search, users({QStringLiteral("Alan"), QStringLiteral("Alma")}));
    // A third search, for "alix", gives the test something definite to wait for after the older
    // answer was released.
    type(view, QStringLiteral("x"));
    harness.clock.advance(250ms);
    m_scripted->answerOnce(search, users({QStringLiteral("Alix")}));
    QTRY_COMPARE(names(harness.store->contacts()), QStringList{QStringLiteral("Alix")});
    QVERIFY2(!shown.contains(QStringList{QStringLiteral("Alan"), QStringLiteral("Alma")}),
             "the older query's people were shown");
    QCOMPARE(view.model()->rowCount(), 1);
    QVERIFY(!harness.store->error());
}

void TestContactsView::rowClickOpensTheConversation() {
    StoreHarness alice(m_dev->baseUrl());
    StoreHarness bob(m_dev->baseUrl());
    signIn(alice, QStringLiteral("contacts_alice"), true);
    signIn(bob, QStringLiteral("contacts_bob"), true);
    // A failed check inside signIn() only leaves signIn(), so the test has to stop here itself.
    if (QTest::currentTestFailed())
        return;
    // The panel under test belongs to this section; the later change to "Chats" is then the work
    // of the click.
    alice.store->setSection(QStringLiteral("Contacts"));

    ContactsView view(*alice.store, alice.clock);
    view.resize(520, 420);
    view.show();
    QVERIFY(saveScreenshots(view, QStringLiteral("contacts-empty")));
    type(view, QStringLiteral("contacts_bob"));
    alice.clock.advance(250ms);
    QTRY_VERIFY(!alice.store->contacts().isEmpty());
    QCOMPARE(view.list()->isVisible(), true);
    QCOMPARE(view.model()->item(0).string(u"username"), QStringLiteral("contacts_bob"));
    QVERIFY(saveScreenshots(view, QStringLiteral("contacts-results")));

    // A click in the blank part at the right of the row opens the direct conversation.
    clickRow(*view.list(), 0, view.list()->viewport()->width() - 10);
    QTRY_COMPARE_WITH_TIMEOUT(alice.store->section(), QStringLiteral("Chats"), 20000);
    QVERIFY(alice.store->selected());
    const qint64 opened = *alice.store->selected();
    const auto& conversations = alice.store->conversations();
    // The opened conversation must also be in the store's list, not merely be selected by id.
    QVERIFY(std::any_of(conversations.cbegin(), conversations.cend(),
                        [&](const Row& row) { return row.id() == opened; }));
    QTRY_VERIFY(!alice.store->members().isEmpty());
    const auto& members = alice.store->members();
    // Bob among the members shows that the conversation is the one with the person clicked.
    QVERIFY(std::any_of(members.cbegin(), members.cend(), [&](const Row& member) {
        return member.id() == bob.store->user()->id();
    }));
    QVERIFY(!alice.store->error());

    // Space on the row opens it as well, as it opens search hits and conversation rows.
    alice.store->setSection(QStringLiteral("Contacts"));
    // Section and selection are both put back, since otherwise the checks below would already hold
    // from the click.
    alice.store->setSelected(std::nullopt);
    openRow(*view.list(), 0, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(alice.store->section(), QStringLiteral("Chats"), 20000);
    // The same id again: opening the person a second time leads to the existing conversation and
    // not to a new one.
    QCOMPARE(alice.store->selected(), std::optional(opened));
    QVERIFY(!alice.store->error());
}

QTEST_MAIN(TestContactsView)
#include "test_contacts_view.moc"
