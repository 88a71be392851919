// The call-room rules as tables: the page address, the cookie, which messages count and what
// they ask for, navigation and capture permissions.

#include "calls/call_room_rules.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include <limits>

using namespace nerio;

// Checks the pure decisions behind a call window without opening one: which address is loaded,
// which cookie goes with it, whose messages count, what they ask for, and which navigation or
// capture is let through. Most tests come as a table function that fills rows and a short function
// of the same name that runs once per row and compares one result of CallRoomRules with the
// expected column. Rules that depend on the server go through an object built from the shared
// server address, and the others are static calls. Window state is passed in as a plain CallState,
// so no row depends on another. The metatype declarations let these types serve as table columns.
Q_DECLARE_METATYPE(nerio::CallState)
Q_DECLARE_METATYPE(nerio::CallRoomRules::Navigation)
Q_DECLARE_METATYPE(nerio::CallRoomRules::Capture)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Has neither a path nor a port, so the rules must supply the page's path themselves and treat the
// https default, 443, as the server's port. The rows with ports 443 and 8443 rely on this.
const QUrl server(QStringLiteral("https://chat.example"));

// Text that does not parse gives an empty object, not an error. A typo in a literal would
// therefore act like a message without fields, and a row expecting false could pass for the wrong
// reason.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Sets only the conversation and leaves the other fields at their defaults, which stand for an
// open window that has no call id yet and has not asked for one.
CallState outgoing(qint64 conversation) {
    CallState state;
    state.conversationID = conversation;
    return state;
}

// Takes the state by value, so a row can alter its copy without touching a shared one such as
// `open` in the capture table. The change is a plain function pointer, so the lambdas passed here
// must not capture anything.
CallState with(CallState state, void (*change)(CallState&)) {
    change(state);
    return state;
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data is not a test itself: it fills the table for the slot of the same name without
// the suffix, so the two names must stay in step.
class TestCallRoomRules : public QObject {
    Q_OBJECT

private slots:
    void pageAddress_data();
    void pageAddress();
    void queryValuesReachTheServerUnchanged();
    void callKind_data();
    void callKind();
    void sessionCookie();
    void unusableTokensGiveNoCookie_data();
    void unusableTokensGiveNoCookie();
    void messageSender_data();
    void messageSender();
    void integer_data();
    void integer();
    void startMessages_data();
    void startMessages();
    void callIdAdoption_data();
    void callIdAdoption();
    void navigation_data();
    void navigation();
    void capture_data();
    void capture();
};

// The values of a row are streamed in column order, and their types must match both addColumn here
// and QFETCH in the test. That is why the ids are wrapped in qint64 and an absent text is written
// as QString().
void TestCallRoomRules::pageAddress_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<qint64>("conversation");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<QString>("peerAvatar");
    QTest::addColumn<qint64>("callID");
    QTest::addColumn<QString>("query");

    // An empty language falls back to "en". Call id 0 means the call is still to be placed, so the
    // address carries conversation_id and outgoing=1 and has no call_id.
    QTest::newRow("outgoing video, no language")
        << QString() << qint64(42) << "video"
        << "Ann" << QString() << qint64(0)
        << "native=1&native_start=1&lang=en&theme=light&conversation_id=42&kind=video"
           "&outgoing=1&peer_name=Ann";
    // With a call id the call exists already: call_id=7 is added after the name, and both
    // conversation_id and outgoing are left out although conversation 42 was given.
    QTest::newRow("incoming audio")
        << "de" << qint64(42) << "audio"
        << "Bo" << QString() << qint64(7)
        << "native=1&native_start=1&lang=de&theme=light&kind=audio&peer_name=Bo&call_id=7";
    // The kind is matched by exact case. An empty name still yields "peer_name=", so the parameter
    // is present whether or not there is a name.
    QTest::newRow("capital Video is audio, empty name kept")
        << "en" << qint64(3) << "Video" << QString() << QString() << qint64(0)
        << "native=1&native_start=1&lang=en&theme=light&conversation_id=3&kind=audio"
           "&outgoing=1&peer_name=";
    QTest::newRow("language as stored")
        << "pt-BR" << qint64(3) << "audio"
        << "A" << QString() << qint64(0)
        << "native=1&native_start=1&lang=pt-BR&theme=light&conversation_id=3&kind=audio"
           "&outgoing=1&peer_name=A";
    // A space must become %20 and a plus %2B, because a form decoder turns a bare "+" into a
    // space. Bare "&" or "#" would end the value early, and é goes out as its two UTF-8 bytes, C3
    // A9.
    QTest::newRow("delimiters and spaces encoded")
        << "en" << qint64(5) << "audio"
        << "A+B & C=D #1 é" << QString() << qint64(9)
        << "native=1&native_start=1&lang=en&theme=light&kind=audio"
           "&peer_name=A%2BB%20%26%20C%3DD%20%231%20%C3%A9&call_id=9";
    // The avatar is an address inside an address, so its colon, slashes and plus are encoded too.
    // It comes last, after call_id.
    QTest::newRow("avatar on the server")
        << "en" << qint64(5) << "audio"
        << "Ann"
        << "https://chat.example/avatars/a+1.png" << qint64(9)
        << "native=1&native_start=1&lang=en&theme=light&kind=audio&peer_name=Ann&call_id=9"
           "&peer_avatar=https%3A%2F%2Fchat.example%2Favatars%2Fa%2B1.png";
    // An avatar from elsewhere is left out and the rest of the address is unchanged; it does not
    // make the whole address fail.
    QTest::newRow("avatar on another host")
        << "en" << qint64(5) << "audio"
        << "Ann"
        << "https://cdn.example/a.png" << qint64(9)
        << "native=1&native_start=1&lang=en&theme=light&kind=audio&peer_name=Ann&call_id=9";
    // This address begins with the same characters as the server's, so comparing text prefixes
    // would accept it. The host has to be compared as a whole.
    QTest::newRow("avatar on a longer host name")
        << "en" << qint64(5) << "audio"
        << "Ann"
        << "https://chat.example.evil/a.png" << qint64(9)
        << "native=1&native_start=1&lang=en&theme=light&kind=audio&peer_name=Ann&call_id=9";
    QTest::newRow("avatar over http")
        << "en" << qint64(5) << "audio"
        << "Ann"
        << "http://chat.example/a.png" << qint64(9)
        << "native=1&native_start=1&lang=en&theme=light&kind=audio&peer_name=Ann&call_id=9";
    // -4 gives the same outgoing form as 0: only a positive id marks an existing call.
    QTest::newRow("negative call id counts as none")
        << "en" << qint64(5) << "audio"
        << "Ann" << QString() << qint64(-4)
        << "native=1&native_start=1&lang=en&theme=light&conversation_id=5&kind=audio"
           "&outgoing=1&peer_name=Ann";
}

void TestCallRoomRules::pageAddress() {
    QFETCH(QString, language);
    QFETCH(qint64, conversation);
    QFETCH(QString, kind);
    QFETCH(QString, peerName);
    QFETCH(QString, peerAvatar);
    QFETCH(qint64, callID);
    QFETCH(QString, query);

    const QUrl address = CallRoomRules(server).pageAddress(
        {language, conversation, kind, peerName, peerAvatar, callID});
    // The fully encoded form is compared, since the default text form of a QUrl shows some escapes
    // decoded and would hide a missing one. Comparing the whole string also fixes the order of the
    // parameters.
    QCOMPARE(address.toString(QUrl::FullyEncoded),
             QStringLiteral("https://chat.example/web/call-room.php?") + query);
}

void TestCallRoomRules::queryValuesReachTheServerUnchanged() {
    const QString name = QStringLiteral("1+1=2 & more#");
    const QUrl address = CallRoomRules(server).pageAddress(
        {QStringLiteral("en"), 1, QStringLiteral("audio"), name, QString(), 0});
    // Decoded the way a server reads a form query, where "+" would be a space.
    const QByteArray encoded =
        address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemovePath);
    // Needed besides the comparison below: QUrlQuery leaves "+" as it is, so a bare plus would
    // pass there and still reach a form decoder as a space.
    QVERIFY(!encoded.contains('+'));
    const QUrlQuery query(address);
    // Had "&" gone out bare, the value would stop at "1+1=2 " and the rest would be read as
    // another parameter.
    QCOMPARE(query.queryItemValue(QStringLiteral("peer_name"), QUrl::FullyDecoded), name);
}

// Only the exact text "video" gives video. Everything else in the table, including an empty or
// unknown kind, falls back to audio and is not refused.
void TestCallRoomRules::callKind_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("video") << "video"
                           << "video";
    QTest::newRow("audio") << "audio"
                           << "audio";
    QTest::newRow("Video") << "Video"
                           << "audio";
    QTest::newRow("empty") << ""
                           << "audio";
    QTest::newRow("other") << "screen"
                           << "audio";
}

void TestCallRoomRules::callKind() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QCOMPARE(CallRoomRules::callKind(kind), expected);
}

void TestCallRoomRules::sessionCookie() {
    const CallRoomRules rules(server);
    const std::optional<QNetworkCookie> cookie = rules.sessionCookie(QStringLiteral("a1B2-c3_d4"));
    // Ends the test here when there is no cookie, so the lines below can dereference the optional.
    QVERIFY(cookie);
    QCOMPARE(cookie->name(), QByteArray("auth_token"));
    QCOMPARE(cookie->value(), QByteArray("a1B2-c3_d4"));
    // Host-only: no domain attribute, so no subdomain ever receives the session.
    QCOMPARE(cookie->domain(), QString());
    QCOMPARE(cookie->path(), QStringLiteral("/"));
    QVERIFY(cookie->isSecure());
    // HttpOnly keeps the token out of document.cookie, so script in the page cannot read the
    // session.
    QVERIFY(cookie->isHttpOnly());
    // A session cookie carries no expiry date, so it is not meant to outlast the browser session.
    QVERIFY(cookie->isSessionCookie());
    // The origin has the path "/" although the server address was given without one; a comparison
    // with the bare address would fail.
    QCOMPARE(rules.origin(), QUrl(QStringLiteral("https://chat.example/")));
}

// These characters have a meaning in a cookie header or are not allowed in a value. A semicolon,
// for one, would end the value at "abc" and turn the rest into a Domain attribute, and a line
// break would begin a new header.
void TestCallRoomRules::unusableTokensGiveNoCookie_data() {
    QTest::addColumn<QString>("token");
    QTest::newRow("empty") << "";
    QTest::newRow("semicolon") << "abc; Domain=.example";
    QTest::newRow("space") << "abc def";
    QTest::newRow("quote") << "abc\"";
    QTest::newRow("comma") << "a,b";
    QTest::newRow("newline") << "abc\r\nSet-Cookie: x=y";
    QTest::newRow("non-ASCII") << "abcé";
}

void TestCallRoomRules::unusableTokensGiveNoCookie() {
    QFETCH(QString, token);
    // An unusable token gives no cookie at all; it is not trimmed or escaped, since an altered
    // token would no longer be the session's.
    QVERIFY(!CallRoomRules(server).sessionCookie(token));
}

// A message counts only if it comes from the main frame and from the call-room page itself:
// scheme, host, port and path must all fit, while the query is free. Most refused rows break just
// one of these conditions.
void TestCallRoomRules::messageSender_data() {
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("call room") << true << "https://chat.example/web/call-room.php?x=1" << true;
    // Naming the default port changes nothing: https without a port and https with 443 are the
    // same origin.
    QTest::newRow("port 443") << true << "https://chat.example:443/web/call-room.php" << true;
    QTest::newRow("subframe") << false << "https://chat.example/web/call-room.php" << false;
    QTest::newRow("port 8443") << true << "https://chat.example:8443/web/call-room.php" << false;
    QTest::newRow("http") << true << "http://chat.example/web/call-room.php" << false;
    QTest::newRow("other host") << true << "https://evil.example/web/call-room.php" << false;
    QTest::newRow("subdomain") << true << "https://a.chat.example/web/call-room.php" << false;
    QTest::newRow("other page") << true << "https://chat.example/web/other.php" << false;
    // The path must be equal, not merely begin with the call room's path.
    QTest::newRow("longer path") << true << "https://chat.example/web/call-room.php/x" << false;
    QTest::newRow("no url") << true << "" << false;
}

void TestCallRoomRules::messageSender() {
    QFETCH(bool, mainFrame);
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(CallRoomRules(server).acceptsMessageFrom(mainFrame, QUrl(url)), accepted);
}

void TestCallRoomRules::integer_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<std::optional<qint64>>("expected");
    const auto none = std::optional<qint64>();
    QTest::newRow("integer") << QJsonValue(42) << std::optional<qint64>(42);
    // JSON does not tell 42 from 42.0, so a whole number written as a double has to be accepted as
    // an id.
    QTest::newRow("integral double") << QJsonValue(42.0) << std::optional<qint64>(42);
    QTest::newRow("negative") << QJsonValue(-3) << std::optional<qint64>(-3);
    // 9007199254740991 is 2^53 - 1. Up to here a double holds every integer exactly.
    QTest::newRow("largest exact")
        << QJsonValue(9007199254740991.0) << std::optional<qint64>(9007199254740991);
    // At 2^53 neighbouring integers start to share one double: 9007199254740993 would arrive as
    // this same value. An id that may have been rounded is refused, as it could name another call.
    QTest::newRow("beyond exact") << QJsonValue(9007199254740992.0) << none;
    // Far outside qint64, where converting the double would be undefined behaviour in C++, so the
    // range has to be checked before the conversion.
    QTest::newRow("huge") << QJsonValue(1e300) << none;
    QTest::newRow("fraction") << QJsonValue(42.5) << none;
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << none;
    QTest::newRow("digits as text") << QJsonValue(QStringLiteral("42")) << none;
    QTest::newRow("boolean") << QJsonValue(true) << none;
    QTest::newRow("null") << QJsonValue() << none;
    // QJsonObject::value() returns Undefined for a key that is not there, so this row covers a
    // message without the field.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << none;
}

void TestCallRoomRules::integer() {
    QFETCH(QJsonValue, value);
    QFETCH(std::optional<qint64>, expected);
    // Comparing optionals keeps "no integer" apart from the integer 0.
    QCOMPARE(CallRoomRules::integer(value), expected);
}

// A start counts only when its type is exactly "start", its conversation is the window's own, and
// the window has no call, no start under way and no close requested. The state rows each change
// one field of the accepted case.
void TestCallRoomRules::startMessages_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<CallState>("state");
    QTest::addColumn<bool>("starts");

    const QJsonObject start = json(R"({"type": "start", "conversation_id": 42})");
    QTest::newRow("start") << start << outgoing(42) << true;
    QTest::newRow("42.0 is 42") << json(R"({"type": "start", "conversation_id": 42.0})")
                                << outgoing(42) << true;
    QTest::newRow("digits as text")
        << json(R"({"type": "start", "conversation_id": "42"})") << outgoing(42) << false;
    QTest::newRow("other conversation")
        << json(R"({"type": "start", "conversation_id": 41})") << outgoing(42) << false;
    QTest::newRow("no conversation") << json(R"({"type": "start"})") << outgoing(42) << false;
    QTest::newRow("fraction") << json(R"({"type": "start", "conversation_id": 42.5})")
                              << outgoing(42) << false;
    QTest::newRow("type not start")
        << json(R"({"type": "Start", "conversation_id": 42})") << outgoing(42) << false;
    // The flag covers the time between the request and its reply, when there is no call id yet to
    // show that a call was asked for. Without it a repeated message would place a second call.
    QTest::newRow("second start") << start
                                  << with(outgoing(42), [](CallState& s) { s.startingCall = true; })
                                  << false;
    QTest::newRow("incoming window")
        << start << with(outgoing(42), [](CallState& s) { s.callID = 7; }) << false;
    // Unlike in the page address, a negative id does not count as none here: anything other than 0
    // blocks a further start.
    QTest::newRow("failed start left a negative id")
        << start << with(outgoing(42), [](CallState& s) { s.callID = -1; }) << false;
    QTest::newRow("closing") << start
                             << with(outgoing(42), [](CallState& s) { s.closeRequested = true; })
                             << false;
    // The two ids are equal, 0 and 0, yet nothing starts: a match is not enough, the conversation
    // must also be a real one.
    QTest::newRow("no conversation of the window")
        << json(R"({"type": "start", "conversation_id": 0})") << outgoing(0) << false;
}

void TestCallRoomRules::startMessages() {
    QFETCH(QJsonObject, body);
    QFETCH(CallState, state);
    QFETCH(bool, starts);
    QCOMPARE(CallRoomRules::startsCall(body, state), starts);
}

// Two separate questions are put to the same message: which call id the window should take over,
// and whether the call is to close. Several rows refuse the id and still close, so neither answer
// may be derived from the other.
void TestCallRoomRules::callIdAdoption_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<CallState>("state");
    QTest::addColumn<std::optional<qint64>>("adopted");
    QTest::addColumn<bool>("closes");
    const auto none = std::optional<qint64>();

    QTest::newRow("closed with id")
        << json(R"({"type": "closed", "call_id": 9, "conversation_id": 42})") << outgoing(42)
        << std::optional<qint64>(9) << true;
    QTest::newRow("no type") << json(R"({"call_id": 9, "conversation_id": 42})") << outgoing(42)
                             << std::optional<qint64>(9) << false;
    // A closing window still takes the id, because it needs one to end the call on the server.
    QTest::newRow("closing window still adopts")
        << json(R"({"type": "state", "call_id": 9, "conversation_id": 42})")
        << with(outgoing(42), [](CallState& s) { s.closeRequested = true; })
        << std::optional<qint64>(9) << false;
    // A start asks for a new call, so an id sent along with it is ignored even where the
    // conversation fits.
    QTest::newRow("start never adopts")
        << json(R"({"type": "start", "call_id": 9, "conversation_id": 42})") << outgoing(42) << none
        << false;
    // The id a window already has is kept: 7 is not replaced by 9. The close still counts, since
    // that answer depends on the message alone.
    QTest::newRow("window has an id")
        << json(R"({"type": "closed", "call_id": 9, "conversation_id": 42})")
        << with(outgoing(42), [](CallState& s) { s.callID = 7; }) << none << true;
    QTest::newRow("other conversation")
        << json(R"({"type": "closed", "call_id": 9, "conversation_id": 41})") << outgoing(42)
        << none << true;
    QTest::newRow("id as text")
        << json(R"({"type": "closed", "call_id": "9", "conversation_id": 42})") << outgoing(42)
        << none << true;
    QTest::newRow("zero id") << json(R"({"type": "closed", "call_id": 0, "conversation_id": 42})")
                             << outgoing(42) << none << true;
    QTest::newRow("fractional id")
        << json(R"({"type": "closed", "call_id": 9.5, "conversation_id": 42})") << outgoing(42)
        << none << true;
    // A type that is not text is treated like a missing one: it is neither "start" nor "closed",
    // so the id 9 is adopted and nothing closes.
    QTest::newRow("type not text") << json(R"({"type": 1, "call_id": 9, "conversation_id": 42})")
                                   << outgoing(42) << std::optional<qint64>(9) << false;
}

void TestCallRoomRules::callIdAdoption() {
    QFETCH(QJsonObject, body);
    QFETCH(CallState, state);
    QFETCH(std::optional<qint64>, adopted);
    QFETCH(bool, closes);
    QCOMPARE(CallRoomRules::adoptedCallID(body, state), adopted);
    QCOMPARE(CallRoomRules::closesCall(body), closes);
}

// Three outcomes: Allow loads the page, Cancel drops the request and leaves the window alone, and
// CancelAndClose also ends the window, for when the main frame heads to another page of the
// server.
void TestCallRoomRules::navigation_data() {
    using Navigation = CallRoomRules::Navigation;
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<Navigation>("expected");
    QTest::newRow("call room") << "https://chat.example/web/call-room.php?a=1" << true
                               << Navigation::Allow;
    QTest::newRow("server root, main frame")
        << "https://chat.example/" << true << Navigation::CancelAndClose;
    // For leaving the call room the host alone decides, so plain http and, in the next row,
    // another port still close the window.
    QTest::newRow("server page over http")
        << "http://chat.example/login" << true << Navigation::CancelAndClose;
    QTest::newRow("server page on another port")
        << "https://chat.example:8443/x" << true << Navigation::CancelAndClose;
    // A frame may load other pages of the server, as it does not replace the call room. It must
    // still have the server's exact origin, as the later row with port 8443 shows.
    QTest::newRow("server page in a frame")
        << "https://chat.example/web/frame.php" << false << Navigation::Allow;
    QTest::newRow("other host") << "https://evil.example/web/call-room.php" << true
                                << Navigation::Cancel;
    QTest::newRow("other host in a frame")
        << "https://evil.example/" << false << Navigation::Cancel;
    // The path is the call room's but the origin is not. This is not taken as leaving the call,
    // unlike /login over http above, so it is only cancelled.
    QTest::newRow("call room over http")
        << "http://chat.example/web/call-room.php" << true << Navigation::Cancel;
    QTest::newRow("call room on port 8443")
        << "https://chat.example:8443/web/call-room.php" << true << Navigation::Cancel;
    QTest::newRow("frame on port 8443")
        << "https://chat.example:8443/web/call-room.php" << false << Navigation::Cancel;
    QTest::newRow("data url") << "data:text/html,hi" << false << Navigation::Cancel;
    QTest::newRow("javascript url") << "javascript:alert(1)" << true << Navigation::Cancel;
    QTest::newRow("no url") << "" << true << Navigation::Cancel;
}

void TestCallRoomRules::navigation() {
    QFETCH(QString, url);
    QFETCH(bool, mainFrame);
    QFETCH(CallRoomRules::Navigation, expected);
    QCOMPARE(CallRoomRules(server).navigation(QUrl(url), mainFrame), expected);
}

// Microphone and camera, alone or together, are granted to the server's own origin in the main
// frame while the call is open. The refused rows change one of these conditions at a time.
void TestCallRoomRules::capture_data() {
    using Capture = CallRoomRules::Capture;
    QTest::addColumn<Capture>("capture");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("mainFrame");
    QTest::addColumn<CallState>("state");
    QTest::addColumn<bool>("granted");

    const QString origin = QStringLiteral("https://chat.example");
    const CallState open = outgoing(42);
    QTest::newRow("microphone") << Capture::Microphone << origin << true << open << true;
    QTest::newRow("camera") << Capture::Camera << origin << true << open << true;
    QTest::newRow("both") << Capture::MicrophoneAndCamera << origin << true << open << true;
    QTest::newRow("port 443") << Capture::Microphone << "https://chat.example:443" << true << open
                              << true;
    QTest::newRow("screen") << Capture::Screen << origin << true << open << false;
    QTest::newRow("screen with audio")
        << Capture::ScreenWithAudio << origin << true << open << false;
    QTest::newRow("location") << Capture::Location << origin << true << open << false;
    QTest::newRow("notifications") << Capture::Notifications << origin << true << open << false;
    QTest::newRow("pointer lock") << Capture::PointerLock << origin << true << open << false;
    QTest::newRow("subframe") << Capture::Microphone << origin << false << open << false;
    QTest::newRow("other host") << Capture::Microphone << "https://evil.example" << true << open
                                << false;
    QTest::newRow("http") << Capture::Microphone << "http://chat.example" << true << open << false;
    QTest::newRow("port 8443") << Capture::Microphone << "https://chat.example:8443" << true << open
                               << false;
    // Asking to close is enough to refuse, before the window is actually closed. The next row sets
    // only `closed`, so each of the two flags must refuse by itself.
    QTest::newRow("closing") << Capture::Microphone << origin << true
                             << with(open, [](CallState& s) { s.closeRequested = true; }) << false;
    QTest::newRow("closed") << Capture::Camera << origin << true
                            << with(open, [](CallState& s) { s.closed = true; }) << false;
}

void TestCallRoomRules::capture() {
    QFETCH(CallRoomRules::Capture, capture);
    QFETCH(QString, origin);
    QFETCH(bool, mainFrame);
    QFETCH(CallState, state);
    QFETCH(bool, granted);
    QCOMPARE(CallRoomRules(server).grants(capture, QUrl(origin), mainFrame, state), granted);
}

// Runs the tests without creating an application object, which these rules do not need. The moc
// include after it is required because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_APPLESS_MAIN(TestCallRoomRules)
#include "test_call_room_rules.moc"
