#pragma once

#include "store_harness.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "tests/support/task_outcome.h"

#include <QTest>

namespace nerio::test {

// Signs `harness` in as `name` (password "<name>-pass-1"), registering the account first when
// asked. Fails the running test when it does not succeed.
inline void signIn(StoreHarness& harness, const QString& name, bool registering) {
    QVERIFY(!finish(harness.store->login(name, name + u"-pass-1"_qs, registering,
                                         registering ? name : QString())));
    QVERIFY2(harness.store->user(), qPrintable(harness.store->error().value_or(QString())));
}

// A direct conversation of `harness`'s account with `other`'s, created on the server; 0 when
// the server refused.
inline qint64 conversationWith(const StoreHarness& harness, const StoreHarness& other) {
    API api(harness.serverBase);
    api.setToken(harness.store->sessionToken());
    const auto created = outcome(api.request(endpoints::conversationsCreate(
        endpoints::ConversationType::Direct, QString(), {other.store->user()->id()})));
    if (created.failed())
        return 0;
    return created.value->integer(u"conversation_id");
}

// Opens `conversation` in `harness`'s store and waits until its first load is in.
inline void open(StoreHarness& harness, qint64 conversation) {
    QVERIFY(harness.store->choose(conversation));
    QTRY_VERIFY(!harness.store->members().isEmpty());
}

// Signs `alice` and `bob` in as the new accounts `aliceName` and `bobName`, and opens their
// direct conversation in Alice's store; 0 when a step failed.
inline qint64 openChat(StoreHarness& alice, const QString& aliceName, StoreHarness& bob,
                       const QString& bobName) {
    signIn(alice, aliceName, true);
    signIn(bob, bobName, true);
    if (QTest::currentTestFailed())
        return 0;
    const qint64 chat = conversationWith(alice, bob);
    if (chat > 0)
        open(alice, chat);
    return chat;
}

} // namespace nerio::test
