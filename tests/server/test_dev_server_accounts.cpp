/*
 * Talks to a running development server over HTTPS and checks what its account endpoints answer:
 * registration, sign-in, sessions, devices, profiles, search and presence. One server is started
 * before the tests with the account sam seeded, and the tests share it and what it stores, so they
 * register usernames that do not clash. A test usually signs up through registerAccount, which
 * leaves its client carrying the new session, then posts JSON and compares status and fields.
 * Slots with a _data twin run once per row. Qt runs the slots in order of declaration; the last
 * one restarts the server and looks for what the first run stored.
 */
#include "tests/server/server_client.h"

#include <QFile>
#include <QSslSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace nerio::test;

namespace {

// The body of a login request. The username goes in as given, so a test can send it in another
// case than it was registered in.
QJsonObject credentials(const QString& username, const QString& password) {
    return {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
}

} // namespace

class TestDevServerAccounts : public QObject {
    Q_OBJECT

private slots:
    // Qt runs this before the tests and skips them when it fails, so a server that does not come
    // up is reported once, with its own error text.
    void initTestCase() {
        // The seed is a username and a password joined by a colon. Later tests sign in with this
        // pair, and expect the name sam to be taken.
        QVERIFY2(m_server.start({QStringLiteral("--seed"), QStringLiteral("sam:seeded-pass")}),
                 qPrintable(m_server.errorString()));
    }

    // Follows one account from registration to a second sign-in. The client that registered asks
    // for "me" without a login in between, which works just when registration itself gave it a
    // session.
    void registrationSignsIn() {
        ServerClient client(m_server);
        const TestAccount ann = registerAccount(client, QStringLiteral("ann"));
        QVERIFY(ann.id > 0);
        QVERIFY(!ann.token.isEmpty());

        const ServerReply me = client.get(QStringLiteral("me"));
        QVERIFY2(me.ok(), me.body);
        const QJsonObject user = me.json.value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("id")).toInteger(), ann.id);
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("ann"));
        // The two names differ in case, ann and ANN, so a server that mixed up the fields would be
        // noticed.
        QCOMPARE(user.value(QStringLiteral("display_name")).toString(), QStringLiteral("ANN"));

        // Signing in again gives a second, independent session.
        ServerClient other(m_server);
        // The account was registered as ann and signs in as ANN: usernames match whatever their
        // case. A fresh client is used so that the first one's token plays no part.
        const ServerReply login =
            other.post(QStringLiteral("login"),
                       credentials(QStringLiteral("ANN"), QStringLiteral("correct horse")));
        QVERIFY2(login.ok(), login.body);
        // A new token for the same account id, checked next: a second session, not the first
        // handed out again.
        QVERIFY(login.json.value(QStringLiteral("token")).toString() != ann.token);
        QCOMPARE(login.json.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toInteger(),
                 ann.id);
    }

    // Sam was never sent to the register endpoint, so this sign-in shows that the start option
    // alone made a usable account.
    void seededAccountSignsIn() {
        ServerClient client(m_server);
        const ServerReply login =
            client.post(QStringLiteral("login"),
                        credentials(QStringLiteral("sam"), QStringLiteral("seeded-pass")));
        QVERIFY2(login.ok(), login.body);
    }

    // Each row breaks one rule and keeps the rest of the body acceptable, so the status points to
    // that rule. The name newbie can be used again and again because no row may succeed; had one
    // been accepted, the later rows with that name would meet a taken username.
    void registrationRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        const QString key = newPublicKey();
        // The key is a QJsonValue, not a QString, so that a row can put a number in its place.
        const auto body = [&](const QString& username, const QString& password,
                              const QJsonValue& publicKey) {
            return QJsonObject{{QStringLiteral("username"), username},
                               {QStringLiteral("password"), password},
                               {QStringLiteral("public_key"), publicKey},
                               {QStringLiteral("display_name"), QStringLiteral("X")}};
        };
        // Sam is seeded, and SAM counts as the same name. A taken name is a conflict, 409, while
        // malformed input is 400.
        QTest::newRow("taken, other case")
            << body(QStringLiteral("SAM"), QStringLiteral("long enough"), key) << 409;
        QTest::newRow("short password")
            << body(QStringLiteral("newbie"), QStringLiteral("short"), key) << 400;
        QTest::newRow("username with space")
            << body(QStringLiteral("new bie"), QStringLiteral("long enough"), key) << 400;
        QTest::newRow("username ends in dot")
            << body(QStringLiteral("newbie."), QStringLiteral("long enough"), key) << 400;
        QTest::newRow("two-letter username")
            << body(QStringLiteral("nb"), QStringLiteral("long enough"), key) << 400;
        // An uncompressed point is the byte 0x04 followed by two coordinates of 32 bytes, 65 bytes
        // in all. Here the length and first byte are right and every other byte is 0x01, so a
        // check of the form alone would let it pass; the point itself has to be tested against the
        // curve.
        QByteArray offCurve(65, '\x01');
        offCurve[0] = 0x04;
        QTest::newRow("point off the curve")
            << body(QStringLiteral("newbie"), QStringLiteral("long enough"),
                    QString::fromLatin1(offCurve.toBase64()))
            << 400;
        // A compressed point is 0x02 or 0x03 and the first coordinate, 1 + 32 = 33 bytes. The
        // coordinate is taken from a real key, so the row is refused for its form and not for
        // lying off the curve.
        QByteArray compressed = QByteArray::fromBase64(key.toLatin1()).left(33);
        compressed[0] = 0x02;
        QTest::newRow("compressed point")
            << body(QStringLiteral("newbie"), QStringLiteral("long enough"),
                    QString::fromLatin1(compressed.toBase64()))
            << 400;
        QTest::newRow("key not a text")
            << body(QStringLiteral("newbie"), QStringLiteral("long enough"), 5) << 400;
        // The helper takes usernames as text, so the number is put in afterwards; insert replaces
        // the value already under that name.
        QJsonObject numeric = body(QStringLiteral("newbie"), QStringLiteral("long enough"), key);
        numeric.insert(QStringLiteral("username"), 12345);
        QTest::newRow("username not a text") << numeric << 400;
    }

    void registrationRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        ServerClient client(m_server);
        const ServerReply reply = client.post(QStringLiteral("register"), body);
        QCOMPARE(reply.status, status);
        // Compared as a JSON value: a reply without "ok" gives an undefined value, which is not
        // equal to false, whereas toBool() would give false for both.
        QCOMPARE(reply.json.value(QStringLiteral("ok")), QJsonValue(false));
        QVERIFY(!reply.error().isEmpty());
    }

    // New passwords are measured in UTF-8 bytes, as the client measures them.
    void passwordLengthCountsUtf8Bytes_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        // The rows stand close to both limits: 7 bytes are refused and 8 taken, 256 are taken and
        // 258 refused. The Cyrillic rows tell bytes from characters. Six letters would be too
        // short if characters counted, but at two bytes each they make 12; three letters and an x
        // are 3 * 2 + 1 = 7.
        QTest::newRow("six Cyrillic letters are 12 bytes") << QStringLiteral("пароль") << true;
        QTest::newRow("seven bytes") << QStringLiteral("seven-b") << false;
        QTest::newRow("three Cyrillic letters and one more are 7 bytes")
            << QStringLiteral("абвx") << false;
        QTest::newRow("eight bytes") << QStringLiteral("eight-by") << true;
        QTest::newRow("128 two-byte letters are 256 bytes") << QString(128, u'ж') << true;
        // Counted in characters this would be 129, far below 256, so the refusal shows that the
        // upper limit counts bytes as well.
        QTest::newRow("129 two-byte letters are 258 bytes") << QString(129, u'ж') << false;
    }

    void passwordLengthCountsUtf8Bytes() {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // Static, so that it keeps counting from row to row: bytes1, bytes2 and so on. With one
        // name for all, the rows after the first accepted one would fail as taken.
        static int accounts = 0;
        const QString username = QStringLiteral("bytes%1").arg(++accounts);
        ServerClient client(m_server);
        const ServerReply reply = client.post(
            QStringLiteral("register"), QJsonObject{{QStringLiteral("username"), username},
                                                    {QStringLiteral("password"), password},
                                                    {QStringLiteral("public_key"), newPublicKey()},
                                                    {QStringLiteral("display_name"), username}});
        QCOMPARE(reply.status, accepted ? 200 : 400);
        if (!accepted)
            return;
        // Registration and login must treat the password alike. One that was cut or encoded
        // differently on either side would be accepted above and refused here.
        const ServerReply login =
            ServerClient(m_server).post(QStringLiteral("login"), credentials(username, password));
        QVERIFY2(login.ok(), login.body);
    }

    // A real name with a wrong password and a name nobody has get the same status and the same
    // text, so the reply does not tell which accounts exist.
    void wrongCredentialsAreRefusedAlike() {
        ServerClient client(m_server);
        const ServerReply wrong =
            client.post(QStringLiteral("login"),
                        credentials(QStringLiteral("sam"), QStringLiteral("not the password")));
        // Sam's real password with an unknown name: the password being somebody's makes no
        // difference.
        const ServerReply unknown =
            client.post(QStringLiteral("login"),
                        credentials(QStringLiteral("nobody-here"), QStringLiteral("seeded-pass")));
        QCOMPARE(wrong.status, 401);
        QCOMPARE(unknown.status, 401);
        QCOMPARE(wrong.error(), unknown.error());
        QVERIFY(!wrong.json.contains(QStringLiteral("token")));
    }

    // The bodies are raw bytes because several of them are not JSON objects, which the posting
    // helper takes. Whatever comes in, the reply has to carry an error text that a client can
    // show.
    void badRequestsGetAnErrorText_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("truncated JSON") << QStringLiteral("/api/login.php") << QByteArray("POST")
                                        << QByteArray("{\"username\":") << 400;
        QTest::newRow("JSON array")
            << QStringLiteral("/api/login.php") << QByteArray("POST") << QByteArray("[1,2]") << 400;
        QTest::newRow("empty body")
            << QStringLiteral("/api/login.php") << QByteArray("POST") << QByteArray() << 400;
        // The text is well-formed JSON, just over 3 MiB long, so 413 can be told from the 400 of a
        // body that does not parse.
        QTest::newRow("oversize body")
            << QStringLiteral("/api/login.php") << QByteArray("POST")
            << QByteArray("{\"username\":\"") + QByteArray(3 * 1024 * 1024, 'a') + "\"}" << 413;
        // The endpoint exists but not for this method, hence 405; the two rows below name nothing
        // the server has and get 404.
        QTest::newRow("GET of a POST endpoint")
            << QStringLiteral("/api/login.php") << QByteArray("GET") << QByteArray() << 405;
        QTest::newRow("unknown endpoint")
            << QStringLiteral("/api/nothing.php") << QByteArray("GET") << QByteArray() << 404;
        QTest::newRow("unknown path")
            << QStringLiteral("/etc/passwd") << QByteArray("GET") << QByteArray() << 404;
    }

    void badRequestsGetAnErrorText() {
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServerClient client(m_server);
        const ServerReply reply =
            client.send(path, method, body, {{"Content-Type", "application/json"}});
        QCOMPARE(reply.status, status);
        // On failure the message shows no more than the first 200 bytes of the reply.
        QVERIFY2(!reply.error().isEmpty(), reply.body.left(200));
        // The server is still there.
        QCOMPARE(client.get(QStringLiteral("me")).status, 401);
    }

    // No token at all and a token that belongs to no session must be refused in the same way.
    void callsNeedAValidToken_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("none") << QString();
        QTest::newRow("unknown") << QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    }

    void callsNeedAValidToken() {
        QFETCH(QString, token);
        ServerClient client(m_server);
        client.token = token;
        // Several endpoints are asked, as one that forgot to check the session would not show in
        // the others. Logout is tried separately below because it is a POST.
        for (const QString& endpoint :
             {QStringLiteral("me"), QStringLiteral("conversations_list"),
              QStringLiteral("devices_list"), QStringLiteral("my_media")}) {
            const ServerReply reply = client.get(endpoint);
            QCOMPARE(reply.status, 401);
            QVERIFY(!reply.error().isEmpty());
        }
        QCOMPARE(client.post(QStringLiteral("logout"), {}).status, 401);
    }

    // The session is shown to work first, so the 401 afterwards is due to the logout. Logging out
    // once more is refused too, not counted as a success.
    void logoutRevokesTheSession() {
        ServerClient client(m_server);
        registerAccount(client, QStringLiteral("leaving"));
        QVERIFY(client.get(QStringLiteral("me")).ok());
        QVERIFY(client.post(QStringLiteral("logout"), {}).ok());
        QCOMPARE(client.get(QStringLiteral("me")).status, 401);
        QCOMPARE(client.post(QStringLiteral("logout"), {}).status, 401);
    }

    // A session belongs to the device it was registered with. A request that names another device
    // is refused, one that names none is let through, and one that names the right device works.
    void deviceHeaderMustNameTheSessionsDevice() {
        ServerClient client(m_server);
        const TestAccount account = registerAccount(client, QStringLiteral("devicebound"));
        client.device = QStringLiteral("SOME-OTHER-DEVICE");
        QCOMPARE(client.get(QStringLiteral("me")).status, 401);
        // The call window's client carries the token alone.
        client.device.clear();
        QVERIFY(client.get(QStringLiteral("me")).ok());
        // A bound session cannot register a second device.
        client.device = QStringLiteral("SECOND");
        // Header and body agree on SECOND here, so it is not a mismatch between them that is
        // refused but a session already bound to another device.
        const ServerReply second =
            client.post(QStringLiteral("devices_register"),
                        {{QStringLiteral("device_uid"), QStringLiteral("SECOND")},
                         {QStringLiteral("public_key"), newPublicKey()},
                         {QStringLiteral("label"), QStringLiteral("Nerio for Mac")}});
        QCOMPARE(second.status, 401);
        // With its own device named again the session still works: the refusals above did not end
        // it.
        client.device = account.device;
        QVERIFY(client.get(QStringLiteral("me")).ok());
    }

    // Two devices of one account, each with its own client and session. The first lists both and
    // revokes the second, which then signs in and registers again.
    void devicesAreListedAndRevoked() {
        ServerClient first(m_server);
        const TestAccount one = registerAccount(first, QStringLiteral("twodevices"));
        ServerClient second(m_server);
        const TestAccount two = addDevice(second, QStringLiteral("twodevices"));

        const ServerReply list = first.get(QStringLiteral("devices_list"));
        QVERIFY2(list.ok(), list.body);
        const QJsonArray devices = list.json.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 2);
        // The order of the rows is left open; each is matched by its uid against the two known
        // devices.
        for (const QJsonValue& value : devices) {
            const QJsonObject device = value.toObject();
            const QString uid = device.value(QStringLiteral("device_uid")).toString();
            QVERIFY(uid == one.device || uid == two.device);
            QCOMPARE(device.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
            // "current" depends on who asks. The first client does, so its own device has true and
            // the other false.
            QCOMPARE(device.value(QStringLiteral("current")).toBool(), uid == one.device);
            QCOMPARE(device.value(QStringLiteral("label")).toString(),
                     QStringLiteral("Nerio for Mac"));
        }

        QVERIFY(first
                    .post(QStringLiteral("devices_revoke"),
                          {{QStringLiteral("device_uid"), two.device}})
                    .ok());
        // Revoking ends the other device's session at once, and leaves the session that asked for
        // it alone.
        QCOMPARE(second.get(QStringLiteral("me")).status, 401);
        QVERIFY(first.get(QStringLiteral("me")).ok());
        // A device already revoked is answered like one that never existed, with 404 in both
        // cases.
        QCOMPARE(first
                     .post(QStringLiteral("devices_revoke"),
                           {{QStringLiteral("device_uid"), two.device}})
                     .status,
                 404);
        QCOMPARE(first
                     .post(QStringLiteral("devices_revoke"),
                           {{QStringLiteral("device_uid"), QStringLiteral("unknown")}})
                     .status,
                 404);

        // Signing in again on the revoked device brings it back.
        second.token.clear();
        // The login goes out with neither the old token nor a device name. The token from its
        // reply and the former uid are set before devices_register, which needs both.
        second.device.clear();
        const ServerReply login =
            second.post(QStringLiteral("login"),
                        credentials(QStringLiteral("twodevices"), QStringLiteral("correct horse")));
        second.token = login.json.value(QStringLiteral("token")).toString();
        second.device = two.device;
        // The uid is the old one but the key is new, so coming back does not depend on keeping the
        // former key.
        QVERIFY(second
                    .post(QStringLiteral("devices_register"),
                          {{QStringLiteral("device_uid"), two.device},
                           {QStringLiteral("public_key"), newPublicKey()},
                           {QStringLiteral("label"), QStringLiteral("Nerio for Mac")}})
                    .ok());
        const QJsonArray after = first.get(QStringLiteral("devices_list"))
                                     .json.value(QStringLiteral("devices"))
                                     .toArray();
        for (const QJsonValue& value : after)
            QCOMPARE(value.toObject().value(QStringLiteral("status")).toString(),
                     QStringLiteral("active"));
    }

    // An accepted update is checked in its own reply. Blanks around the display name are dropped
    // and those inside stay, and markup in the bio comes back as it was typed, neither stripped
    // nor escaped.
    void profileUpdateChangesTheAccount() {
        ServerClient client(m_server);
        registerAccount(client, QStringLiteral("renamer"));
        const ServerReply updated =
            client.post(QStringLiteral("profile_update"),
                        {{QStringLiteral("display_name"), QStringLiteral("  Ren A. Mer ")},
                         {QStringLiteral("username"), QStringLiteral("renamed")},
                         {QStringLiteral("bio"), QStringLiteral("<b>not bold</b>")}});
        QVERIFY2(updated.ok(), updated.body);
        const QJsonObject user = updated.json.value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("display_name")).toString(),
                 QStringLiteral("Ren A. Mer"));
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("renamed"));
        QCOMPARE(user.value(QStringLiteral("bio")).toString(), QStringLiteral("<b>not bold</b>"));

        // "Sam" differs from the seeded sam in case alone, so renaming follows the same rule as
        // registration.
        const ServerReply taken =
            client.post(QStringLiteral("profile_update"),
                        {{QStringLiteral("display_name"), QStringLiteral("x")},
                         {QStringLiteral("username"), QStringLiteral("Sam")},
                         {QStringLiteral("bio"), QString()}});
        QCOMPARE(taken.status, 409);
        // Asked anew from the server: the refused update has left the earlier username in place.
        QCOMPARE(client.get(QStringLiteral("me"))
                     .json.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("username"))
                     .toString(),
                 QStringLiteral("renamed"));
    }

    void userSearchMatchesNamesLiterally() {
        ServerClient client(m_server);
        registerAccount(client, QStringLiteral("finder"));
        registerAccount(client, QStringLiteral("bob.smith"));
        registerAccount(client, QStringLiteral("bob"));

        // Gives the usernames found, in the server's order, which the check for the best match
        // relies on.
        const auto usernames = [&](const QString& text) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("q"), text);
            const ServerReply reply = client.get(QStringLiteral("users_search"), query);
            QStringList names;
            for (const QJsonValue& value : reply.json.value(QStringLiteral("users")).toArray())
                names.append(value.toObject().value(QStringLiteral("username")).toString());
            return names;
        };
        const QStringList bob = usernames(QStringLiteral("BOB"));
        // At least two, not exactly two, which leaves room for other accounts that match.
        QVERIFY(bob.size() >= 2);
        // The exact name leads although bob.smith was registered before bob, so the order is not
        // that of registration.
        QCOMPARE(bob.first(), QStringLiteral("bob"));
        QVERIFY(bob.contains(QStringLiteral("bob.smith")));
        // % and _ are wildcards in an SQL LIKE pattern. Passed on unescaped, they would match
        // nearly every account instead of none.
        QCOMPARE(usernames(QStringLiteral("%")), QStringList());
        QCOMPARE(usernames(QStringLiteral("_")), QStringList());
        // An empty search finds nobody rather than everybody.
        QCOMPARE(usernames(QString()), QStringList());
        // The quotes have to reach the query as plain text. Pasted into the SQL, they would turn
        // the condition into one that holds for every row.
        QCOMPARE(usernames(QStringLiteral("x' OR '1'='1")), QStringList());
    }

    void presenceBeatShowsOnline() {
        ServerClient watcher(m_server);
        registerAccount(watcher, QStringLiteral("watcher"));
        ServerClient beating(m_server);
        registerAccount(beating, QStringLiteral("beating"));

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("q"), QStringLiteral("beating"));
        // Searches again on each call, as another account, so each check sees the current state.
        // first() needs a non-empty array: the account must be found even while it is offline.
        const auto row = [&]() {
            return watcher.get(QStringLiteral("users_search"), query)
                .json.value(QStringLiteral("users"))
                .toArray()
                .first()
                .toObject();
        };
        // Registering and being signed in do not count as presence; without a beat the account is
        // offline and was last seen at 0.
        QCOMPARE(row().value(QStringLiteral("is_online")).toBool(), false);
        QCOMPARE(row().value(QStringLiteral("last_seen_at")).toInteger(), 0);

        const ServerReply beat = beating.post(QStringLiteral("presence"),
                                              {{QStringLiteral("client_id"), QStringLiteral("C1")},
                                               {QStringLiteral("sequence"), 1},
                                               {QStringLiteral("active"), true}});
        QVERIFY2(beat.ok(), beat.body);
        QCOMPARE(row().value(QStringLiteral("is_online")).toBool(), true);
        QVERIFY(row().value(QStringLiteral("last_seen_at")).toInteger() > 0);

        // The sequence is the text "2" and not the number 2; it is refused, not converted.
        const ServerReply wrongType = beating.post(
            QStringLiteral("presence"), {{QStringLiteral("client_id"), QStringLiteral("C1")},
                                         {QStringLiteral("sequence"), QStringLiteral("2")},
                                         {QStringLiteral("active"), true}});
        QCOMPARE(wrongType.status, 400);
    }

    void refusedSignInsGiveTheirHashingBack() {
        // Bursts of wrong sign-ins, four pipelined on each of many connections at once: more
        // than the server hashes at a time (64), so that the rest are told to come back later,
        // until more have been refused than it hashes at once. Those refused take no room from
        // the sign-ins that follow.
        const QByteArray body = R"({"username":"sam","password":"wrong horse"})";
        // One buffer with four complete requests, written in one go without waiting for replies.
        // The length is taken from the body, since a wrong one would make the server misread where
        // the next request starts.
        const QByteArray signIns = QByteArray("POST /api/login.php HTTP/1.1\r\nHost: x\r\n"
                                              "Content-Type: application/json\r\nContent-Length: " +
                                              QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                       .repeated(4);
        int refused = 0;
        // A burst is 48 * 4 = 192 sign-ins against 64 places. How many are refused depends on the
        // machine's speed, so bursts go on until 80 have been, at most five times. 80 is more than
        // 64: if each refusal kept its place, none would be left for the sign-in at the end.
        for (int burst = 0; burst < 5 && refused < 80; ++burst) {
            std::vector<std::unique_ptr<QSslSocket>> connections;
            for (int i = 0; i < 48; ++i) {
                QSslSocket& connection = *connections.emplace_back(std::make_unique<QSslSocket>());
                connection.setSslConfiguration(m_server.sslConfiguration());
                // This merely begins connecting. All 48 handshakes run side by side and are waited
                // for in the next loop, and nothing is written before the last is done, so the
                // requests arrive close together.
                connection.connectToHostEncrypted(m_server.baseUrl().host(), 443);
            }
            for (const auto& connection : connections)
                QVERIFY(connection->waitForEncrypted(10'000));
            for (const auto& connection : connections)
                connection->write(signIns);
            // Each is answered four times, or closed after it was told to come back later.
            for (const auto& connection : connections) {
                QByteArray replies;
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        // Read before the state is looked at, so that replies which came just
                        // before the close are still counted. Each reply begins with its status
                        // line, so the number of "HTTP/1.1 " is the number of replies.
                        replies += connection->readAll();
                        return replies.count("HTTP/1.1 ") == 4 ||
                               connection->state() == QAbstractSocket::UnconnectedState;
                    },
                    60'000));
                // Counted from the text gathered so far, whether the connection had its four
                // replies or was closed sooner.
                refused += int(replies.count("HTTP/1.1 503"));
            }
        }
        QVERIFY2(refused >= 80, qPrintable(QString::number(refused)));

        // Both a sign-in and a registration have to get through now, the latter with a new
        // account.
        ServerClient client(m_server);
        const ServerReply login =
            client.post(QStringLiteral("login"),
                        credentials(QStringLiteral("sam"), QStringLiteral("seeded-pass")));
        QVERIFY2(login.ok(), login.body);
        ServerClient newcomer(m_server);
        QVERIFY(registerAccount(newcomer, QStringLiteral("after-the-bursts")).id > 0);
    }

    // The authority file is read before the stop and compared byte for byte after the start, so a
    // restart has to keep it and not make a new one.
    void accountsSurviveARestart() {
        const QByteArray authority = [&] {
            QFile file(m_server.authorityFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        m_server.stop();
        // Started without the seed option this time, so sam can come from nowhere but what the
        // first run stored.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QFile file(m_server.authorityFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), authority);

        ServerClient client(m_server);
        QVERIFY(client
                    .post(QStringLiteral("login"),
                          credentials(QStringLiteral("sam"), QStringLiteral("seeded-pass")))
                    .ok());
    }

private:
    // Each test program gives its server a loopback address of its own. The port is fixed at 443,
    // as the bursts above connect to it, so two servers on one address would collide.
    DevServer m_server{QStringLiteral("127.0.0.50")};
};

// The tests need an event loop for their sockets but no window, so they run without a display.
QTEST_GUILESS_MAIN(TestDevServerAccounts)
#include "test_dev_server_accounts.moc"
