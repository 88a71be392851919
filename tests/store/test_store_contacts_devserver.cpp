// Contacts, profile and devices end to end: search, mentions, contact links, profile changes
// and device revocation against the development server.

#include "store_harness.h"

#include "tests/support/dev_server.h"

#include <QStandardPaths>
#include <QTest>

namespace nerio::test {

// Runs the store against a development server that stays up for the whole class, and checks what
// contact lookups, profile changes and device revocation do to its lists, selection, section and
// error text. signIn builds a fresh StoreHarness per call, so two calls for one name act as two
// devices of one account. The accounts outlive the harnesses: initTestCase creates the ones that
// later tests name in searches and links, and m_ids remembers them. Tasks are run to their end
// with finish, while effects nobody awaits are polled with the QTRY macros.
class StoreContactsDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void searchAndMention();
    void linkBeforeSignInOpensOnActivation();
    void linkWhileSignedInUnarchives();
    void ownUsernameIsNotAContact();
    void revokedDeviceIsSignedOut();
    void profileShowsToOthers();

private:
    // A signed-in store of a new account `name` (registered on first use).
    std::unique_ptr<StoreHarness> signIn(const QString& name);
    qint64 idOf(const QString& name);

    std::unique_ptr<DevServer> m_server;
    // Ids by the name signIn was given. An entry also tells signIn to sign in rather than
    // register, so a name must not be added before its account exists.
    QHash<QString, qint64> m_ids;
};

void StoreContactsDevServerTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.74"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    // Set before the first harness is built below, so that connections made from then on can
    // accept the server's certificate.
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
    for (const QString& name : {u"Dana.Lee"_qs, u"erik"_qs, u"frida"_qs})
        idOf(name);
}

std::unique_ptr<StoreHarness> StoreContactsDevServerTest::signIn(const QString& name) {
    auto h = std::make_unique<StoreHarness>(m_server->baseUrl());
    const bool registering = !m_ids.contains(name);
    const auto failure = finish(h->store->login(name, name + u"-pass-1"_qs, registering, name));
    // QVERIFY cannot be used here: it leaves with a bare return, which does not compile in a
    // function that returns a value. qFatal ends the whole run instead.
    if (failure || !h->store->user())
        qFatal("sign-in of %s failed", qPrintable(name));
    m_ids.insert(name, h->store->user()->id());
    return h;
}

// For a missing name the harness from signIn is a temporary, destroyed at the end of that
// statement. The account on the server and the id in m_ids remain.
qint64 StoreContactsDevServerTest::idOf(const QString& name) {
    if (!m_ids.contains(name))
        signIn(name);
    return m_ids.value(name);
}

void StoreContactsDevServerTest::searchAndMention() {
    auto h = signIn(u"erik"_qs);

    // Part of the username in lower case is enough to find "Dana.Lee".
    QVERIFY(!finish(h->store->searchContacts(u"dana"_qs)));
    QCOMPARE(h->store->contacts().size(), 1);
    QCOMPARE(h->store->contacts().first().id(), idOf(u"Dana.Lee"_qs));

    // A search that finds nobody empties the list.
    QVERIFY(!finish(h->store->searchContacts(u"nobody-like-this"_qs)));
    QVERIFY(h->store->contacts().isEmpty());

    // Mentions: letter case aside; nobody, or oneself, is no contact.
    h->store->setSection(u"Contacts"_qs);
    QCOMPARE(finish(h->store->openUsernameInChat(u"nobody"_qs)), u"Contact not found"_qs);
    QCOMPARE(finish(h->store->openUsernameInChat(u"ERIK"_qs)), u"Contact not found"_qs);
    // The failed lookups must leave the user where they were: same section, nothing selected.
    QCOMPARE(h->store->section(), u"Contacts"_qs);
    QVERIFY(!h->store->selected());

    QVERIFY(!finish(h->store->openUsernameInChat(u"dana.lee"_qs)));
    QCOMPARE(h->store->section(), u"Chats"_qs);
    QVERIFY(h->store->selected());
    // Copied out, because the selection is cleared further down and the id is needed to compare
    // the second opening.
    const qint64 chat = *h->store->selected();
    const auto& rows = h->store->conversations();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [chat](const Row& r) { return r.id() == chat; });
    QVERIFY(row != rows.end());
    QCOMPARE(row->string(u"type"), u"direct"_qs);

    // The same user again: the same conversation.
    h->store->setSelected(std::nullopt);
    QVERIFY(!finish(h->store->openUsernameInChat(u"Dana.Lee"_qs)));
    QCOMPARE(h->store->selected(), std::optional<qint64>(chat));
}

// Signed out, a contact link can only be kept for later. The links that must be ignored each break
// one thing: the word after the scheme, a user part, a trailing hyphen in the name, plain http,
// port 8443, a foreign host, or a path without "add". If one were taken, erik's conversation would
// open instead of frida's.
void StoreContactsDevServerTest::linkBeforeSignInOpensOnActivation() {
    StoreHarness h(m_server->baseUrl());
    const QString host = m_server->baseUrl().host();
    h.store->openContactLink(QUrl(u"nerio://add/erik"_qs));
    // A later link replaces it; the server's name differs in letter case only.
    h.store->openContactLink(QUrl(u"https://"_qs + host + u":443/add/FRIDA"_qs));
    // Not contact links: the pending contact stays frida.
    for (const QString& other : QStringList{
             u"nerio://other/erik"_qs, u"nerio://x@add/erik"_qs, u"nerio://add/erik-"_qs,
             u"http://"_qs + host + u"/add/erik"_qs, u"https://"_qs + host + u":8443/add/erik"_qs,
             u"https://elsewhere.example/add/erik"_qs, u"https://"_qs + host + u"/erik"_qs})
        h.store->openContactLink(QUrl(other));
    QVERIFY(!h.store->error());

    // Signs in without registering, with the password pattern of signIn; this works because
    // initTestCase has already created the account.
    QVERIFY(!finish(h.store->login(u"Dana.Lee"_qs, u"Dana.Lee-pass-1"_qs, false, QString())));
    QVERIFY2(!h.store->error(), qPrintable(h.store->error().value_or(QString())));
    // Polled, since the pending link may open its conversation after the login task has finished.
    QTRY_VERIFY(h.store->selected().has_value());
    QCOMPARE(h.store->section(), u"Chats"_qs);

    // The opened conversation is the one with frida, seen from her side too.
    auto frida = signIn(u"frida"_qs);
    const auto& rows = frida->store->conversations();
    QVERIFY(std::any_of(rows.begin(), rows.end(),
                        [&h](const Row& r) { return r.id() == *h.store->selected(); }));
}

void StoreContactsDevServerTest::linkWhileSignedInUnarchives() {
    auto h = signIn(u"erik"_qs);
    const qint64 me = h->store->user()->id();
    QVERIFY(!finish(h->store->openUsernameInChat(u"frida"_qs)));
    const qint64 chat = *h->store->selected();
    const QString key = QString::number(me) + u':' + QString::number(chat);
    // With me = 2 and chat = 5 this stores ",2:999999,,2:5". Opening the chat must remove "2:5"
    // and the empty entries but keep the unrelated one, leaving "2:999999".
    h->settings.setArchivedChats(u","_qs + QString::number(me) + u":999999,," + key);
    h->store->setSelected(std::nullopt);
    h->store->setSection(u"Contacts"_qs);

    // The name is still read as frida with an extra path part before it and a slash after it.
    h->store->openContactLink(QUrl(u"nerio://add/team/frida/"_qs));
    QTRY_COMPARE(h->store->selected(), std::optional<qint64>(chat));
    QCOMPARE(h->store->section(), u"Chats"_qs);
    QTRY_COMPARE(h->settings.archivedChats(), QString::number(me) + u":999999"_qs);
    QVERIFY(!h->store->error());
}

void StoreContactsDevServerTest::ownUsernameIsNotAContact() {
    auto h = signIn(u"frida"_qs);
    h->store->openContactLink(QUrl(u"nerio://add/frida"_qs));
    // A link has no caller to hand a failure to, so the text arrives in the store's error, whereas
    // openUsernameInChat returns it.
    QTRY_COMPARE(h->store->error(), std::optional<QString>(u"Contact not found"_qs));
    QVERIFY(!h->store->selected());
}

void StoreContactsDevServerTest::revokedDeviceIsSignedOut() {
    auto here = signIn(u"erik"_qs);
    auto there = signIn(u"erik"_qs);
    const QString hereDevice = QString::fromUtf8(
        here->item(u"device-"_qs + QString::number(here->store->user()->id())).value());

    QVERIFY(!finish(here->store->loadDevices()));
    // A copy, so that the iterator `other` and the size compared later do not depend on what
    // revokeDevice does to the store's own list.
    const QList<Row> devices = here->store->devices();
    // A lower bound: earlier tests have signed erik in through harnesses of their own.
    QVERIFY(devices.size() >= 2);
    const QString otherDevice = QString::fromUtf8(
        there->item(u"device-"_qs + QString::number(there->store->user()->id())).value());
    QVERIFY(otherDevice != hereDevice);
    const auto other = std::find_if(devices.begin(), devices.end(), [&otherDevice](const Row& r) {
        return r.string(u"device_uid") == otherDevice;
    });
    QVERIFY(other != devices.end());

    // A row without a device identifier is refused, and the list stays as it was.
    QVERIFY(finish(here->store->revokeDevice(Row())));
    QCOMPARE(here->store->devices().size(), devices.size());

    QVERIFY(!finish(here->store->revokeDevice(*other)));
    const QList<Row> after = here->store->devices();
    const auto revoked = std::find_if(after.begin(), after.end(), [&otherDevice](const Row& r) {
        return r.string(u"device_uid") == otherDevice;
    });
    // Both outcomes are accepted: the row is gone, or it stays and is marked as revoked.
    QVERIFY(revoked == after.end() || revoked->string(u"status") == u"revoked");

    // The revoked device's next request ends its session there; this one goes on.
    Store* store = there->store.get();
    // Started without waiting for a result; what counts is that user() becomes empty, for which
    // the next line allows 20 seconds.
    there->store->perform([store]() -> QCoro::Task<> { return store->loadDevices(); });
    QTRY_VERIFY_WITH_TIMEOUT(!there->store->user(), 20000);
    QVERIFY(!finish(here->store->loadDevices()));
    QVERIFY(here->store->user());
}

void StoreContactsDevServerTest::profileShowsToOthers() {
    // Registers the account first, so the signIn below is an ordinary sign-in. No other test uses
    // gus, so renaming him disturbs none of them.
    idOf(u"gus"_qs);
    auto h = signIn(u"gus"_qs);
    const qint64 id = h->store->user()->id();

    QVERIFY(!finish(h->store->saveProfile(u"Gus Grey"_qs, u"gus.grey"_qs, u"Here & there"_qs)));
    QCOMPARE(h->store->user()->id(), id);
    QCOMPARE(h->store->user()->string(u"display_name"), u"Gus Grey"_qs);
    QCOMPARE(h->store->user()->string(u"username"), u"gus.grey"_qs);

    // A username taken by another account is refused with the server's text; nothing changes.
    const auto refused = finish(h->store->saveProfile(u"Gus"_qs, u"erik"_qs, QString()));
    QVERIFY(refused && !refused->isEmpty());
    QCOMPARE(h->store->user()->string(u"username"), u"gus.grey"_qs);

    auto other = signIn(u"frida"_qs);
    // The new username finds the account under its old id, which shows that the change reached the
    // server and not just the store that made it.
    QVERIFY(!finish(other->store->searchContacts(u"gus.grey"_qs)));
    QCOMPARE(other->store->contacts().size(), 1);
    QCOMPARE(other->store->contacts().first().id(), id);
    QCOMPARE(other->store->contacts().first().string(u"display_name"), u"Gus Grey"_qs);
}

} // namespace nerio::test

QTEST_GUILESS_MAIN(nerio::test::StoreContactsDevServerTest)
#include "test_store_contacts_devserver.moc"
