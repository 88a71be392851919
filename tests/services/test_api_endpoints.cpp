/*
 * Compares the calls that the endpoint functions build with the exact text expected on the wire,
 * without sending anything. A data table pairs a Call with its endpoint name, its verb and its
 * query or JSON text, and one test runs over the rows: a Call with a body is a POST, one without
 * is a GET. Two further tests look at the server address that a client gets by default and at ids
 * too large for a double. The tests share no state, so their order does not matter.
 */
#include "services/api.h"
#include "services/endpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace nerio;
using namespace nerio::endpoints;

// QTest keeps table cells as QVariant, so Call has to be known to the meta-type system. The macro
// must stand at global scope, which is why the type is written with its full name.
Q_DECLARE_METATYPE(nerio::endpoints::Call)

class TestApiEndpoints : public QObject {
    Q_OBJECT

private slots:
    // `wire` is the query as sent for a GET, or the body as compact JSON (keys sorted) for a POST.
    void calls_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("post");
        QTest::addColumn<QByteArray>("wire");
        // Streams the cells in the order of the columns added above. QTest checks the type of a
        // cell against its column only at run time, so a new column needs a change here and in the
        // QFETCH lines of calls().
        const auto row = [](const char* tag, const Call& call, const char* name, bool post,
                            const QByteArray& wire) {
            QTest::newRow(tag) << call << QString::fromLatin1(name) << post << wire;
        };
        // Input for messagesSend. Its empty `attachments` array is there to be replaced by the
        // file ids passed next to it, while `ciphertext`, `nonce` and `keys` go through as they
        // are.
        const QJsonObject sealed{{QStringLiteral("ciphertext"), QStringLiteral("c")},
                                 {QStringLiteral("nonce"), QStringLiteral("n")},
                                 {QStringLiteral("keys"), QJsonArray()},
                                 {QStringLiteral("attachments"), QJsonArray()}};

        row("me", me(), "me", false, "");
        row("login", login(QStringLiteral("ann"), QStringLiteral("pw")), "login", true,
            R"({"password":"pw","username":"ann"})");
        // Spaces, tabs and line breaks around the display name are dropped, but the space inside
        // stays: " \n Ann Lee\t\n" becomes "Ann Lee".
        row("register trims the display name",
            registerAccount(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("BA=="),
                            QStringLiteral(" \n Ann Lee\t\n")),
            "register", true,
            R"({"display_name":"Ann Lee","password":"pw","public_key":"BA==","username":"ann"})");
        // The label is no argument: devicesRegister adds it to the body itself.
        row("devices_register", devicesRegister(QStringLiteral("D-1"), QStringLiteral("BA==")),
            "devices_register", true,
            R"({"device_uid":"D-1","label":"Nerio for Linux","public_key":"BA=="})");
        // The empty object matters: without any body the call would count as a GET.
        row("logout sends the empty object", logout(), "logout", true, "{}");
        row("presence", presence(QStringLiteral("C-1"), 4, false), "presence", true,
            R"({"active":false,"client_id":"C-1","sequence":4})");
        row("conversations_list", conversationsList(), "conversations_list", false, "");
        row("conversation_members", conversationMembers(7), "conversation_members", false,
            "conversation_id=7");
        // With no anchor, neither after_id nor before_id is sent. The deletion cursor goes out
        // even when it is 0.
        row("first load: neither cursor", messagesList(7, 0), "messages_list", false,
            "conversation_id=7&deletion_cursor=0&limit=200");
        row("newer messages", messagesList(7, 0, MessagesAnchor::after(120)), "messages_list",
            false, "after_id=120&conversation_id=7&deletion_cursor=0&limit=200");
        // The second argument, 3, ends up in deletion_cursor and the anchor's 55 in before_id, so
        // the two cursors stay independent.
        row("older messages", messagesList(7, 3, MessagesAnchor::before(55)), "messages_list",
            false, "before_id=55&conversation_id=7&deletion_cursor=3&limit=200");
        row("messages_receipt", messagesReceipt(7, 99), "messages_receipt", true,
            R"({"conversation_id":7,"kind":"read","last_read_message_id":99})");
        // The ids 11 and 12 take the place of the empty array in `sealed`. The expected text is in
        // alphabetical order because QJsonObject sorts its keys, whatever order they were added
        // in.
        row("messages_send with files", messagesSend(sealed, 7, {11, 12}, QStringLiteral("U-1")),
            "messages_send", true,
            R"({"attachments":[11,12],"ciphertext":"c","client_message_id":"U-1",)"
            R"("conversation_id":7,"keys":[],"nonce":"n"})");
        row("messages_send without files", messagesSend(sealed, 7, {}, QStringLiteral("U-2")),
            "messages_send", true,
            R"({"attachments":[],"ciphertext":"c","client_message_id":"U-2",)"
            R"("conversation_id":7,"keys":[],"nonce":"n"})");
        // Goes to the same endpoint as a fresh message, but no field is added or replaced: {"x":1}
        // comes out as it went in.
        row("stored body sent unchanged", messagesResend(QJsonObject{{QStringLiteral("x"), 1}}),
            "messages_send", true, R"({"x":1})");
        row("messages_delete", messagesDelete(5), "messages_delete", true, R"({"message_id":5})");
        // A bare `&` would end the value and begin a new query item, so it has to leave as %26.
        row("users_search", usersSearch(QStringLiteral("a&b")), "users_search", false, "q=a%26b");
        row("direct conversation",
            conversationsCreate(ConversationType::Direct, QStringLiteral("Ann"), {4}),
            "conversations_create", true, R"({"member_ids":[4],"title":"Ann","type":"direct"})");
        row("group conversation",
            conversationsCreate(ConversationType::Group, QStringLiteral("Team"), {4, 5}),
            "conversations_create", true, R"({"member_ids":[4,5],"title":"Team","type":"group"})");
        // One endpoint serves both verbs: the lists are read by GET with `action` in the query,
        // while decline, start and end are POSTs with `action` in the body.
        row("incoming calls", callsIncoming(), "calls", false, "action=incoming");
        row("call history", callsHistory(), "calls", false, "action=history");
        row("decline", callsDecline(3), "calls", true, R"({"action":"decline","call_id":3})");
        row("start video", callsStart(7, CallKind::Video), "calls", true,
            R"({"action":"start","conversation_id":7,"kind":"video"})");
        row("start audio", callsStart(7, CallKind::Audio), "calls", true,
            R"({"action":"start","conversation_id":7,"kind":"audio"})");
        row("end", callsEnd(3), "calls", true, R"({"action":"end","call_id":3})");
        row("profile_update",
            profileUpdate(QStringLiteral("Ann"), QStringLiteral("ann"), QStringLiteral("Hi")),
            "profile_update", true, R"({"bio":"Hi","display_name":"Ann","username":"ann"})");
        row("my_media", myMedia(), "my_media", false, "");
        row("devices_list", devicesList(), "devices_list", false, "");
        row("devices_revoke", devicesRevoke(QStringLiteral("D-2")), "devices_revoke", true,
            R"({"device_uid":"D-2"})");
    }

    void calls() {
        QFETCH(Call, call);
        QFETCH(QString, name);
        QFETCH(bool, post);
        QFETCH(QByteArray, wire);
        QCOMPARE(call.name, name);
        QCOMPARE(call.body.has_value(), post);
        if (post) {
            // `wire` holds only the body for a POST, so a stray query item would go unnoticed
            // without this check.
            QVERIFY(call.query.isEmpty());
            QCOMPARE(QJsonDocument(*call.body).toJson(QJsonDocument::Compact), wire);
        } else {
            QCOMPARE(encodeQuery(call.query).toLatin1(), wire);
        }
    }

    void buildBaseIsAnHttpsHost() {
        // The base may hold a scheme and a host, but no path, query or user info.
        const QUrl base = API::base();
        QVERIFY(base.isValid());
        QCOMPARE(base.scheme(), QStringLiteral("https"));
        QVERIFY(!base.host().isEmpty());
        QVERIFY(base.path().isEmpty());
        QVERIFY(!base.hasQuery());
        QVERIFY(base.userInfo().isEmpty());
        QCOMPARE(API().serverBase(), base);
    }

    void integersStayIntegers() {
        // Ids beyond 2^53 must not pass through a double.
        const qint64 big = Q_INT64_C(9007199254740993);
        // This id is 2^53 + 1. A double would round it to 9007199254740992, and the comparisons
        // below would then fail by one. It is passed both as conversation and as attachment to
        // cover a plain field and an array element.
        const Call call = messagesSend(QJsonObject(), big, {big}, QStringLiteral("U"));
        QCOMPARE(call.body->value(QStringLiteral("conversation_id")).toInteger(), big);
        QCOMPARE(call.body->value(QStringLiteral("attachments")).toArray().at(0).toInteger(), big);
        // The query keeps ids as text, so here the decimal digits themselves are compared.
        QCOMPARE(messagesList(big, 0).query.value(QStringLiteral("conversation_id")),
                 QStringLiteral("9007199254740993"));
    }
};

QTEST_GUILESS_MAIN(TestApiEndpoints)
#include "test_api_endpoints.moc"
