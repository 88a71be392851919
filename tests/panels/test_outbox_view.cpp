// The "Outgoing queue" page: how a record reads, and a refused send retried and forgotten
// through the page against the development server in its fault mode.

#include "settings_fixture.h"

#include "controls/bordered_button.h"
#include "panels/outbox_view.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "tests/support/dev_server.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

using namespace nerio;
using namespace nerio::test;

namespace {

// A queue record with the fields the block displays. A `message` of 0 means not confirmed yet, and
// a `status` of 0 means no refusal. The client id is fixed, and entryBlock() expects exactly that
// text.
Row queueRow(qint64 conversation, qint64 message, qint64 status) {
    return Row(QJsonObject{{QStringLiteral("conversation"), conversation},
                           {QStringLiteral("client_id"), QStringLiteral("C-1")},
                           {QStringLiteral("message_id"), message},
                           {QStringLiteral("error_status"), status}});
}

// Ways a retry can fail without the server refusing the message: an answer of 503, a stopped
// server, or a send already under way.
enum class RetryFailure { ServerError, NetworkDown, QueueBusy };

} // namespace

// Lets the enum travel through a QVariant, which addColumn() and QFETCH need. The macro has to
// stand outside any namespace, after the type.
Q_DECLARE_METATYPE(RetryFailure)

class TestOutboxView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void entryBlock_data();
    void entryBlock();
    void signedOutShowsAnEmptyQueue();
    void refusedSendRetriedAndForgotten();
    void failedRetryGivesTheButtonBack_data();
    void failedRetryGivesTheButtonBack();

private:
    // A direct conversation of `harness`'s account with the user `other`; 0 when refused.
    qint64 conversationWith(const ShellHarness& harness, qint64 other);

    // One server for all tests here. Accounts stay on it from test to test, hence the different
    // user names, and a test that sets a fault or stops it has to undo that.
    std::unique_ptr<DevServer> m_server;
};

void TestOutboxView::initTestCase() {
    testSettings().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.224"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // The authority file belongs to the server just started, so the variable is set after start()
    // and before any test creates a harness.
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

// Uses a client of its own with the store's session token, so the store takes no part in creating
// the conversation; the tests hand it the id through choose().
qint64 TestOutboxView::conversationWith(const ShellHarness& harness, qint64 other) {
    API api(harness.serverBase);
    api.setToken(harness.store->sessionToken());
    const Outcome<Row> created = outcome(api.request(
        endpoints::conversationsCreate(endpoints::ConversationType::Direct, QString(), {other})));
    return created.failed() ? 0 : created.value->integer(u"conversation_id");
}

// A message id above 0 turns "Pending" into "Sent #345" and brings the forget button. A status
// other than 0 brings the refusal text. A record with neither is simply waiting.
void TestOutboxView::entryBlock_data() {
    QTest::addColumn<Row>("entry");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("refusal"); // empty: none shown
    QTest::addColumn<bool>("forget");
    QTest::newRow("confirmed") << queueRow(12, 345, 0) << QStringLiteral("Chat #12 \u00B7 Sent #345")
                               << QString() << true;
    QTest::newRow("refused") << queueRow(12, 0, 422) << QStringLiteral("Chat #12 \u00B7 Pending")
                             << QStringLiteral("Needs retry (HTTP 422)") << false;
    QTest::newRow("waiting") << queueRow(12, 0, 0) << QStringLiteral("Chat #12 \u00B7 Pending")
                             << QString() << false;
    // A number formatted for the locale could read "100,000"; the status must appear as plain
    // digits.
    QTest::newRow("large status, no grouping")
        << queueRow(7, 0, 100000) << QStringLiteral("Chat #7 \u00B7 Pending")
        << QStringLiteral("Needs retry (HTTP 100000)") << false;
}

void TestOutboxView::entryBlock() {
    QFETCH(Row, entry);
    QFETCH(QString, header);
    QFETCH(QString, refusal);
    QFETCH(bool, forget);
    OutboxEntryBlock block(entry);
    QCOMPARE(block.headerLabel()->text(), header);
    QCOMPARE(block.clientIdLabel()->text(), QStringLiteral("C-1"));
    // A missing label is compared as an empty text, which is how the data rows write "none shown".
    QCOMPARE(block.refusalLabel() ? block.refusalLabel()->text() : QString(), refusal);
    // The button must not exist at all for an unconfirmed record; being hidden would not do.
    QCOMPARE(block.forgetButton() != nullptr, forget);
    // In the application's own button look, not the stock one.
    if (forget)
        QVERIFY(qobject_cast<BorderedButton*>(block.forgetButton()));
}

void TestOutboxView::signedOutShowsAnEmptyQueue() {
    ShellHarness harness(m_server->baseUrl());
    OutboxView view(*harness.store);
    // When show() returns, reading has begun but not finished, so the state in between can be
    // checked before the event loop runs.
    view.show();
    // Nothing is said of the queue before it was read.
    QVERIFY(view.reading());
    QVERIFY(!view.emptyLabel()->isVisible());
    QTRY_VERIFY(!view.reading());
    QVERIFY(view.entries().isEmpty());
    // An empty queue is a normal result and must not be reported as a failure.
    QVERIFY(view.failure().isEmpty());
    QVERIFY(view.emptyLabel()->isVisible());
    QCOMPARE(view.emptyLabel()->text(), QStringLiteral("The queue is empty."));
    QVERIFY(!view.failureLabel()->isVisible());
    for (QPushButton* button : {view.refreshButton(), view.retryButton()})
        QVERIFY(qobject_cast<BorderedButton*>(button));
}

// Follows a single record through its life: pending after the refused send, refused after a retry,
// confirmed once the fault is gone, and finally forgotten. Each stage starts from the state the
// one before left.
void TestOutboxView::refusedSendRetriedAndForgotten() {
    ShellHarness alice(m_server->baseUrl());
    signIn(alice, QStringLiteral("olga"));
    ShellHarness bob(m_server->baseUrl());
    signIn(bob, QStringLiteral("otto"));
    const qint64 chat = conversationWith(alice, bob.store->user()->id());
    QVERIFY(chat > 0);
    QVERIFY(alice.store->choose(chat));
    // choose() returns before the members have arrived, so the test waits for them before it
    // sends.
    QTRY_VERIFY_WITH_TIMEOUT(!alice.store->members().isEmpty(), 20000);

    // The server refuses the send: it stays queued.
    QVERIFY(m_server->setFault(QStringLiteral("messages_send"), 422));
    alice.store->setDraft(QStringLiteral("Hello through the queue"));
    const Outcome<bool> sent = run(alice.store->send());
    QVERIFY(sent.failed());
    QCOMPARE(sent.status, 422);

    OutboxView view(*alice.store);
    view.resize(640, 480);
    view.show();
    QTRY_COMPARE(view.blocks().size(), 1);
    OutboxEntryBlock* block = view.blocks().constFirst();
    QCOMPARE(block->headerLabel()->text(), QStringLiteral("Chat #%1 \u00B7 Pending").arg(chat));
    // Kept to show later that the retry delivered this same record and did not queue a new one.
    const QString clientId = block->clientIdLabel()->text();
    QVERIFY(!clientId.isEmpty());
    // The failed send leaves no refusal on the record; the retry below is what puts the status
    // there.
    QVERIFY(!block->refusalLabel());
    QVERIFY(!view.emptyLabel()->isVisible());

    // Retrying while the server still refuses marks the record refused, and the page shows it.
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    // The click starts the retry at once, and the disabled button keeps a second one from being
    // started meanwhile.
    QVERIFY(view.retrying());
    QVERIFY(!view.retryButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!view.retrying(), 20000);
    QVERIFY(view.retryButton()->isEnabled());
    // The page reads the queue again after a retry. The blocks are looked at only when that is
    // over, and fetched anew, since an earlier pointer may belong to a replaced block.
    QTRY_VERIFY(!view.reading());
    QCOMPARE(view.blocks().size(), 1);
    block = view.blocks().constFirst();
    QVERIFY(block->refusalLabel());
    QCOMPARE(block->refusalLabel()->text(), QStringLiteral("Needs retry (HTTP 422)"));
    QVERIFY(!block->forgetButton());
    QVERIFY(alice.store->error()); // the store reports the refusal itself
    // The page keeps its own failure text empty, so the refusal is not told twice.
    QVERIFY(view.failure().isEmpty());
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-outbox-refused")));

    // Once the fault clears, a retry delivers it: the record keeps the confirmation.
    QVERIFY(m_server->clearFaults());
    // Removes the error of the earlier refusal, so that the check after this retry speaks of this
    // retry alone.
    alice.store->setError(std::nullopt);
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!view.retrying(), 20000);
    QVERIFY2(!alice.store->error(), qPrintable(alice.store->error().value_or(QString())));
    QTRY_VERIFY(!view.reading());
    QCOMPARE(view.blocks().size(), 1);
    block = view.blocks().constFirst();
    const qint64 message = block->entry().integer(u"message_id");
    QVERIFY(message > 0);
    // For chat 3 and message 9 this is "Chat #3 · Sent #9", with the id taken from the record
    // itself.
    QCOMPARE(block->headerLabel()->text(),
             QStringLiteral("Chat #%1 \u00B7 Sent #%2").arg(chat).arg(message));
    QCOMPARE(block->clientIdLabel()->text(), clientId);
    QVERIFY(!block->refusalLabel());
    QVERIFY(block->forgetButton());
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-outbox-confirmed")));

    // A record that no longer matches the session is refused, in red, and the list stays.
    Row stale = block->entry();
    stale.value().insert(QStringLiteral("account"), stale.integer(u"account") + 1000);
    // The changed record is a copy whose account no longer matches the session; the one in the
    // block stays as it was. It is passed in directly because the button in the block would offer
    // the unchanged record.
    view.askToForget(stale);
    QVERIFY(view.confirmation());
    QTest::mouseClick(view.confirmation()->actionButton(), Qt::LeftButton);
    QTRY_COMPARE(view.failure(),
                 QStringLiteral("Queue is busy or the session changed. Refresh and try again."));
    QVERIFY(view.failureLabel()->isVisible());
    QCOMPARE(view.failureLabel()->text(), view.failure());
    QCOMPARE(view.blocks().size(), 1);
    // The store is asked as well, because the page could still show a block for a record already
    // gone.
    QCOMPARE(QCoro::waitFor(alice.store->outgoingQueue()).size(), 1);
    QVERIFY(saveScreenshots(view, QStringLiteral("settings-outbox-failure")));

    // Dismissing the question forgets nothing; "Refresh" clears the red text.
    QTest::mouseClick(view.blocks().constFirst()->forgetButton(), Qt::LeftButton);
    // The pointer turns null when the dialog is deleted. The wait after Escape relies on that; a
    // plain pointer would be left dangling.
    QPointer<Confirmation> dialog = view.confirmation();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->text(),
             QStringLiteral("Forget this local confirmation? The message stays sent. Sending its "
                            "old draft afterward can create a duplicate."));
    QVERIFY(view.selected());
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The record in question is let go at once, while the dialog itself may be deleted a little
    // later, hence the wait that follows.
    QVERIFY(!view.selected());
    QTRY_VERIFY(!dialog);
    QCOMPARE(QCoro::waitFor(alice.store->outgoingQueue()).size(), 1);
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(!view.reading());
    // A refresh that succeeds takes the earlier failure text away.
    QVERIFY(view.failure().isEmpty());
    QVERIFY(!view.failureLabel()->isVisible());

    // Forgetting it removes the record.
    QTest::mouseClick(view.blocks().constFirst()->forgetButton(), Qt::LeftButton);
    dialog = view.confirmation();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->actionButton(), Qt::LeftButton);
    // The dialog closes on the click, before the record is gone; its removal is waited for
    // separately.
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY(view.entries().isEmpty());
    QVERIFY(view.failure().isEmpty());
    QVERIFY(view.blocks().isEmpty());
    QVERIFY(view.emptyLabel()->isVisible());
    // The record is gone from the store's queue, not just from the page.
    QVERIFY(QCoro::waitFor(alice.store->outgoingQueue()).isEmpty());
}

// Each row has its own user, and "_friend" is added for the second account, so no row meets the
// accounts or queued messages of another.
void TestOutboxView::failedRetryGivesTheButtonBack_data() {
    QTest::addColumn<RetryFailure>("failure");
    QTest::addColumn<QString>("user");
    QTest::newRow("server error") << RetryFailure::ServerError << QStringLiteral("rhea");
    QTest::newRow("network down") << RetryFailure::NetworkDown << QStringLiteral("rita");
    QTest::newRow("queue busy") << RetryFailure::QueueBusy << QStringLiteral("rosa");
}

void TestOutboxView::failedRetryGivesTheButtonBack() {
    QFETCH(RetryFailure, failure);
    QFETCH(QString, user);
    ShellHarness alice(m_server->baseUrl());
    signIn(alice, user);
    ShellHarness bob(m_server->baseUrl());
    signIn(bob, user + QStringLiteral("_friend"));
    const qint64 chat = conversationWith(alice, bob.store->user()->id());
    QVERIFY(chat > 0);
    QVERIFY(alice.store->choose(chat));
    QTRY_VERIFY_WITH_TIMEOUT(!alice.store->members().isEmpty(), 20000);

    // A refused send waits in the queue.
    QVERIFY(m_server->setFault(QStringLiteral("messages_send"), 422));
    alice.store->setDraft(QStringLiteral("Waiting in the queue"));
    QVERIFY(run(alice.store->send()).failed());
    // Clears the error of the send that was meant to fail, so that it is not taken for one from
    // the retry.
    alice.store->setError(std::nullopt);
    OutboxView view(*alice.store);
    view.show();
    QTRY_COMPARE(view.blocks().size(), 1);

    // The retry fails with something other than a refusal.
    const auto restart = qScopeGuard([this] {
        // The guard runs however the test ends, also when a check returns early, because later
        // tests use the same server. A stopped server is started first, since the faults are
        // cleared on a running one.
        if (!m_server->isRunning())
            QVERIFY(m_server->start());
        QVERIFY(m_server->clearFaults());
    });
    switch (failure) {
    case RetryFailure::ServerError:
        // Sets 503 for the same endpoint that refused with 422, so the retry meets a server error
        // and not another refusal.
        QVERIFY(m_server->setFault(QStringLiteral("messages_send"), 503));
        break;
    case RetryFailure::NetworkDown:
        m_server->stop();
        break;
    case RetryFailure::QueueBusy: // below
        break;
    }
    // Keeps each error text in order, since a later one can replace it in the store. Clearing the
    // error also emits the signal, so empty values are skipped.
    QStringList reported;
    connect(alice.store.get(), &Store::errorChanged, &view, [&] {
        if (alice.store->error())
            reported.append(*alice.store->error());
    });
    // Declared outside the branch so that the send started there can be waited for at the end.
    std::optional<QCoro::Task<>> sending;
    if (failure == RetryFailure::QueueBusy) {
        // Retried the moment a send sets out: the retry comes before any answer to the send.
        connect(alice.store.get(), &Store::sendingChanged, &view, [&] {
            // The signal comes at the start and at the end of a send; only the start may click.
            if (alice.store->sending())
                QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        });
        alice.store->setDraft(QStringLiteral("On its way"));
        // send() runs at once up to its first wait, so the signal, and with it the click, comes
        // inside this call. The store is then still busy with the send.
        sending.emplace(alice.store->send());
        // With no slot named, this drops every connection from the signal to the view object, the
        // one made above included.
        disconnect(alice.store.get(), &Store::sendingChanged, &view, nullptr);
    } else {
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    }
    // Holds in all three cases, even where the queue is busy: the failure must arrive later and
    // end the retry by itself.
    QVERIFY(view.retrying());
    QVERIFY(!view.retryButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!view.retrying(), 20000);
    QVERIFY(view.retryButton()->isEnabled());
    QVERIFY(!reported.isEmpty()); // the store reports the failure
    if (failure == RetryFailure::QueueBusy) {
        // The busy text comes first because the click happens before the send has any answer; an
        // error from the send itself can only follow.
        QCOMPARE(reported.first(), QStringLiteral("Queue is busy. Refresh and try again."));
        // Lets the send finish while the store still exists. Its result is not checked, since the
        // 422 fault is still set in this case.
        run(std::move(*sending));
    }
    // A retry that failed must not lose the waiting message. At least one block remains; the busy
    // case has queued a second message.
    QVERIFY(!view.blocks().isEmpty());
}

QTEST_MAIN(TestOutboxView)
#include "test_outbox_view.moc"
