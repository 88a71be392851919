// The Calls panel against the development server: calls placed between two accounts through
// the calls endpoint show as rows, and each showing of the panel loads the history again.

#include "panel_fixture.h"
#include "panels/calls_view.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "services/localization.h"
#include "tests/support/task_outcome.h"

#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

namespace {

// A client of the server signed in as the harness's account.
std::unique_ptr<API> clientOf(const StoreHarness& harness) {
    auto api = std::make_unique<API>(harness.serverBase);
    api->setToken(harness.store->sessionToken());
    return api;
}

// Starts a call of `kind` from `caller` in `conversation`; its id, 0 on failure.
qint64 startCall(const StoreHarness& caller, qint64 conversation, endpoints::CallKind kind) {
    const auto started =
        outcome(clientOf(caller)->request(endpoints::callsStart(conversation, kind)));
    if (started.failed())
        return 0;
    const Row call(started.value->value().value(u"call"_qs).toObject());
    return call.id() ? call.id() : started.value->integer(u"call_id");
}

bool answered(const StoreHarness& harness, endpoints::Call call) {
    return !outcome(clientOf(harness)->request(std::move(call))).failed();
}

} // namespace

class TestCallsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void callsBetweenTwoAccounts();

private:
    std::unique_ptr<DevServer> m_server;
};

void TestCallsView::initTestCase() {
    AppSettings::shared().setLanguage(u"en"_qs);
    m_server = startDevServer(u"127.0.23.3"_qs);
    trustAuthorities({m_server->authorityFile()});
}

void TestCallsView::callsBetweenTwoAccounts() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    signIn(alice, u"calls_alice"_qs, true);
    signIn(bob, u"calls_bob"_qs, true);
    if (QTest::currentTestFailed())
        return;

    // Before any call: the empty text.
    CallsView view(*bob.store);
    view.resize(560, 360);
    view.show();
    QTRY_VERIFY(!bob.store->error());
    QVERIFY(view.emptyText()->isVisible());
    QCOMPARE(view.emptyText()->text(), u"No call history"_qs);
    QVERIFY(saveScreenshots(view, u"calls-empty"_qs));
    view.hide();

    // Alice rings Bob with video and Bob declines; then she rings by voice and hangs up.
    const qint64 chat = conversationWith(alice, bob);
    QVERIFY(chat > 0);
    const qint64 video = startCall(alice, chat, endpoints::CallKind::Video);
    QVERIFY(video > 0);
    QVERIFY(answered(bob, endpoints::callsDecline(video)));
    const qint64 voice = startCall(alice, chat, endpoints::CallKind::Audio);
    QVERIFY(voice > 0);
    QVERIFY(answered(alice, endpoints::callsEnd(voice)));

    // Shown again, the panel loads the history: newest first.
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(view.model()->rowCount(), 2, 20000);
    QVERIFY(view.list()->isVisible());
    const Row newest = view.model()->item(0);
    const Row oldest = view.model()->item(1);
    QCOMPARE(newest.id(), voice);
    QCOMPARE(oldest.id(), video);
    QCOMPARE(CallDelegate::symbolFor(oldest), u"video"_qs);
    QCOMPARE(CallDelegate::symbolFor(newest), u"phone"_qs);
    QCOMPARE(CallDelegate::titleOf(oldest), u"calls_alice \u2192 calls_bob"_qs);
    QCOMPARE(oldest.string(u"status"), u"declined"_qs);
    QCOMPARE(newest.string(u"status"), u"missed"_qs);
    QVERIFY(QRegularExpression(u"^\\d\\d:\\d\\d$"_qs)
                .match(clockText(oldest.string(u"created_at")))
                .hasMatch());
    QVERIFY(saveScreenshots(view, u"calls-history"_qs));

    // A kind that differs from "video" only in letter case is a voice call; a row without
    // names still has its arrow.
    const Row odd(QJsonObject{{u"kind"_qs, u"Video"_qs}});
    QCOMPARE(CallDelegate::symbolFor(odd), u"phone"_qs);
    QCOMPARE(CallDelegate::titleOf(odd), u" \u2192 "_qs);

    // Rows have no action.
    const QString section = bob.store->section();
    clickRow(*view.list(), 0, 40);
    QCOMPARE(bob.store->section(), section);
    QVERIFY(!bob.store->selected());
}

QTEST_MAIN(TestCallsView)
#include "test_calls_view.moc"
