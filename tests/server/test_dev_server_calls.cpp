/*
 * Takes calls on a running development server through their whole life: starting, answering,
 * declining and ending them, the page of the call room, and the socket over which two pages signal
 * to each other. Ann calls, Bob is the one called, and Carol is outside their direct conversation;
 * m_cast holds the server with their accounts and clients. A typical test starts a call, answers
 * it by loading the page as Bob, seats one or two socket ends, does something to them and ends the
 * call. The tests share the server, so names changed or faults set in one are seen by those after
 * it.
 */
#include "tests/server/signal_ends.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace nerio::test;

// Calls of earlier tests stay in the history, so the tests look up their own call by its id and do
// not compare whole lists.
class TestDevServerCalls : public QObject {
    Q_OBJECT

private slots:
    // setUp returns what went wrong, or an empty text. A failure here keeps the tests from running
    // at all.
    void initTestCase() {
        const QString failure = m_cast.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Follows one call from ringing to declined, through the lists of the caller, the one called
    // and an outsider.
    void declinedCallLeavesTheIncomingList() {
        const qint64 call = start(QStringLiteral("video"));
        const QJsonObject ringing =
            rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call);
        QCOMPARE(ringing.value(QStringLiteral("conversation_id")).toInteger(), m_cast.direct);
        QCOMPARE(ringing.value(QStringLiteral("kind")).toString(), QStringLiteral("video"));
        QCOMPARE(ringing.value(QStringLiteral("caller_display_name")).toString(),
                 QStringLiteral("ANN"));
        // A caller does not see her own call as incoming. rowWithId gives an empty object when the
        // list has no such row, which is how absence is checked here.
        QVERIFY(rowWithId(calls(m_cast.annClient, QStringLiteral("incoming")), call).isEmpty());
        QVERIFY(rowWithId(calls(m_cast.carolClient, QStringLiteral("incoming")), call).isEmpty());

        // A caller cannot decline her own call; hanging up is the action "end". That Bob's decline
        // succeeds right after shows that the refused one left the call ringing.
        QCOMPARE(m_cast.annClient
                     .post(QStringLiteral("calls"),
                           {{QStringLiteral("action"), QStringLiteral("decline")},
                            {QStringLiteral("call_id"), call}})
                     .status,
                 400);
        QVERIFY(m_cast.bobClient
                    .post(QStringLiteral("calls"),
                          {{QStringLiteral("action"), QStringLiteral("decline")},
                           {QStringLiteral("call_id"), call}})
                    .ok());
        QVERIFY(rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call).isEmpty());

        // Both sides read the same row: caller and callee keep their roles whoever asks. The name
        // BOB holds because this test runs before those that rename him.
        for (ServerClient* client : {&m_cast.annClient, &m_cast.bobClient}) {
            const QJsonObject row = rowWithId(calls(*client, QStringLiteral("history")), call);
            QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("declined"));
            QCOMPARE(row.value(QStringLiteral("caller_name")).toString(), QStringLiteral("ANN"));
            QCOMPARE(row.value(QStringLiteral("callee_name")).toString(), QStringLiteral("BOB"));
            QVERIFY(!row.value(QStringLiteral("created_at")).toString().isEmpty());
        }
        QVERIFY(rowWithId(calls(m_cast.carolClient, QStringLiteral("history")), call).isEmpty());
    }

    // The same hang-up by the caller is recorded in two ways, depending on whether anybody had
    // answered.
    void endStatesFollowTheCall_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("status");
        QTest::newRow("hung up while ringing") << false << QStringLiteral("missed");
        QTest::newRow("hung up after answering") << true << QStringLiteral("ended");
    }

    void endStatesFollowTheCall() {
        QFETCH(bool, answered);
        QFETCH(QString, status);
        const qint64 call = start(QStringLiteral("audio"));
        if (answered) {
            // There is no request for answering. Loading the page as the one called does it, and
            // the state read next turns to active without anything further.
            const ServerReply page = callRoom(
                m_cast.bob.token, QStringLiteral("native=1&native_start=1&lang=en&theme=light&"
                                                 "kind=audio&peer_name=ANN&call_id=") +
                                      QString::number(call));
            QCOMPARE(page.status, 200);
            QCOMPARE(callState(m_cast.ann.token, call), QStringLiteral("active"));
        }
        // The call window's client carries no device header.
        ServerClient window(m_cast.server);
        window.token = m_cast.ann.token;
        QVERIFY(
            window
                .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("end")},
                                                {QStringLiteral("call_id"), call}})
                .ok());
        // The history, read by Ann, and the call's state, read by Bob, have to agree on how the
        // call ended.
        QCOMPARE(rowWithId(calls(m_cast.annClient, QStringLiteral("history")), call)
                     .value(QStringLiteral("status"))
                     .toString(),
                 status);
        QCOMPARE(callState(m_cast.bob.token, call), status);
    }

    void callRequestRefusals_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown kind")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("start")},
                           {QStringLiteral("conversation_id"), 1},
                           {QStringLiteral("kind"), QStringLiteral("screen")}}
            << 400;
        // The number 1 as a text: ids are not converted from strings.
        QTest::newRow("conversation as text")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("start")},
                           {QStringLiteral("conversation_id"), QStringLiteral("1")},
                           {QStringLiteral("kind"), QStringLiteral("audio")}}
            << 400;
        QTest::newRow("unknown action")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("hold")},
                           {QStringLiteral("call_id"), 1}}
            << 400;
        // The request is well formed but its call does not exist, so it gets 404 where the
        // malformed ones get 400.
        QTest::newRow("end of an unknown call")
            << QJsonObject{{QStringLiteral("action"), QStringLiteral("end")},
                           {QStringLiteral("call_id"), 424242}}
            << 404;
    }

    void callRequestRefusals() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const ServerReply reply = m_cast.annClient.post(QStringLiteral("calls"), body);
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.error().isEmpty());
        // Reading has a fixed set of lists too: "all" is none of them and is refused, not answered
        // with an empty list.
        QCOMPARE(
            m_cast.annClient.get(QStringLiteral("calls"), action(QStringLiteral("all"))).status,
            400);
    }

    // Carol has a valid session, yet gets 404 for the conversation and for the call, the same
    // answer as for something that does not exist.
    void outsidersCannotTouchACall() {
        const qint64 call = start(QStringLiteral("audio"));
        QCOMPARE(
            m_cast.carolClient
                .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("start")},
                                                {QStringLiteral("conversation_id"), m_cast.direct},
                                                {QStringLiteral("kind"), QStringLiteral("audio")}})
                .status,
            404);
        for (const QString& name : {QStringLiteral("end"), QStringLiteral("decline")}) {
            QCOMPARE(m_cast.carolClient
                         .post(QStringLiteral("calls"), {{QStringLiteral("action"), name},
                                                         {QStringLiteral("call_id"), call}})
                         .status,
                     404);
        }
        // Bob still sees the call ringing, so Carol's attempts to end and decline it changed
        // nothing.
        QVERIFY(!rowWithId(calls(m_cast.bobClient, QStringLiteral("incoming")), call).isEmpty());
    }

    // Bob's name and the query both carry markup, and the page has to show the first as text and
    // ignore what the second claims. The script is then searched for the names by which page and
    // application reach each other.
    void callRoomPageSpeaksTheBridge() {
        const ServerReply renamed = m_cast.bobClient.post(
            QStringLiteral("profile_update"),
            {{QStringLiteral("display_name"), QStringLiteral("<img src=x onerror=alert(1)>")},
             {QStringLiteral("username"), QStringLiteral("bob")},
             {QStringLiteral("bio"), QString()}});
        QVERIFY(renamed.ok());
        // The language decodes to a quote, a bracket and a script tag, the name is x, and the
        // picture lies on another host. The page is expected to fall back to English, take the
        // name from Bob's account and leave the picture out.
        const ServerReply page = callRoom(
            m_cast.ann.token,
            QStringLiteral(
                "native=1&native_start=1&lang=%22%3E%3Cscript%3E&theme=light&conversation_id=") +
                QString::number(m_cast.direct) +
                QStringLiteral("&kind=video&outgoing=1&peer_name=x&peer_avatar=https%3A%2F%2Fevil."
                               "example%2Fa.png"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        // Scripts may come from the server's own origin alone, which is why the page loads its
        // script from a file, as checked further down.
        QVERIFY(page.header("Content-Security-Policy").contains("script-src 'self'"));
        QVERIFY(page.body.contains("&lt;img src=x onerror=alert(1)&gt;"));
        QVERIFY(!page.body.contains("<img src=x"));
        // The page's own script tag has a src attribute and does not match this text, so a match
        // could come just from the language in the query.
        QVERIFY(!page.body.contains("<script>"));
        QVERIFY(!page.body.contains("evil.example"));
        QVERIFY(page.body.contains("lang=\"en\""));
        QVERIFY(page.body.contains(
            QByteArray("data-conversation-id=\"" + QByteArray::number(m_cast.direct) + "\"")));
        QVERIFY(page.body.contains("data-outgoing=\"1\""));
        QVERIFY(page.body.contains("<script src=\"/web/call-room.js\"></script>"));

        ServerClient browser(m_cast.server);
        const ServerReply script = browser.send(QStringLiteral("/web/call-room.js"), "GET");
        QCOMPARE(script.status, 200);
        // Plain searches for text, quotes and spacing included: rewriting one of these lines in
        // the script fails here even if it still works. The names have to stay the same on both
        // sides of the bridge.
        for (const QByteArray& needle :
             {QByteArray("nerioCall.postMessage(message)"), QByteArray("type: \"start\""),
              QByteArray("type: \"closed\""), QByteArray("window.NerioNativeCallStarted ="),
              QByteArray("window.NerioNativeCallFailed ="), QByteArray("window.NerioEndCall =")})
            QVERIFY2(script.body.contains(needle), needle.constData());
    }

    void callRoomPageNamesThePeerAsTheList_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("sharedWithAGroup");
        QTest::addColumn<QString>("heading");
        QTest::newRow("zero-width space") << u"b\u200Bob"_qs << false << u"bob"_qs;
        // U+202E makes the text after it run from right to left, so boB would be read as Bob. The
        // mark is dropped and the letters stay in their stored order.
        QTest::newRow("right-to-left override") << u"\u202EboB"_qs << false << u"boB"_qs;
        // When two conversations would look alike, the username is added. U+2068 and U+2066 each
        // open an isolated stretch of text and U+2069 closes it, so the direction of a name cannot
        // disturb what stands beside it.
        QTest::newRow("name another conversation shows")
            << u"Bob"_qs << true << u"\u2068Bob\u2069 \u2066@bob\u2069"_qs;
    }

    void callRoomPageNamesThePeerAsTheList() {
        QFETCH(QString, displayName);
        QFETCH(bool, sharedWithAGroup);
        QFETCH(QString, heading);
        QVERIFY(m_cast.bobClient
                    .post(QStringLiteral("profile_update"),
                          {{QStringLiteral("display_name"), displayName},
                           {QStringLiteral("username"), QStringLiteral("bob")},
                           {QStringLiteral("bio"), QString()}})
                    .ok());
        // A group of Ann and Carol, titled exactly like Bob's name, gives Ann two conversations
        // called Bob. It is made by the last row, as it stays on the server and would change the
        // headings of rows after it.
        if (sharedWithAGroup)
            QVERIFY(createConversation(m_cast.annClient, QStringLiteral("group"), {m_cast.carol.id},
                                       displayName) > 0);
        const ServerReply page = callRoom(
            m_cast.ann.token,
            QStringLiteral("native=1&native_start=1&lang=en&theme=light&conversation_id=") +
                QString::number(m_cast.direct) +
                QStringLiteral("&kind=audio&outgoing=1&peer_name=x"));
        QCOMPARE(page.status, 200);
        const QString body = QString::fromUtf8(page.body);
        const QString start = QStringLiteral("<h1 id=\"peer\" dir=\"auto\">");
        // Cuts out what stands between the heading's opening tag and the next closing tag. The
        // whole text is compared, so an invisible character left in it fails the test although
        // nobody would see it.
        const qsizetype at = body.indexOf(start);
        QVERIFY(at >= 0);
        const qsizetype from = at + start.size();
        QCOMPARE(body.mid(from, body.indexOf(QStringLiteral("</h1>"), from) - from), heading);
    }

    // The page opens for the session in the cookie and nothing else. Without one, or with an
    // unknown one, the answer is 401; a valid session of somebody outside the conversation gets
    // 404.
    void callRoomPageNeedsTheSessionCookie() {
        const QString query = QStringLiteral("native=1&lang=en&conversation_id=") +
                              QString::number(m_cast.direct) +
                              QStringLiteral("&kind=audio&outgoing=1&peer_name=BOB");
        QCOMPARE(callRoom(QString(), query).status, 401);
        QCOMPARE(callRoom(QStringLiteral("forged"), query).status, 401);
        const ServerReply outsider = callRoom(m_cast.carolClient.token, query);
        QCOMPARE(outsider.status, 404);
        // BOB stands in the request's own query; the refusal does not repeat it.
        QVERIFY(!outsider.body.contains("BOB"));
        // The bearer header alone does not open the page.
        ServerClient bearer(m_cast.server);
        bearer.token = m_cast.ann.token;
        QCOMPARE(bearer.send(QStringLiteral("/web/call-room.php?") + query, "GET").status, 401);
    }

    // Each row has one reason for refusal. An empty origin stands for the server's own, which
    // SignalEnd fills in, so the row with another site differs from a good request in that alone.
    void signallingSeatsOnlyTheCallsTwo_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("endedCall");
        QTest::newRow("no session") << QString() << QString() << false;
        QTest::newRow("forged session") << QStringLiteral("forged") << QString() << false;
        QTest::newRow("not in the conversation") << QStringLiteral("carol") << QString() << false;
        QTest::newRow("another site's page")
            << QStringLiteral("bob") << QStringLiteral("https://evil.example") << false;
        QTest::newRow("call over") << QStringLiteral("bob") << QString() << true;
    }

    void signallingSeatsOnlyTheCallsTwo() {
        QFETCH(QString, who);
        QFETCH(QString, origin);
        QFETCH(bool, endedCall);
        const qint64 call = start(QStringLiteral("video"));
        // Bob has answered: only the session, the page's origin and the call's state hold
        // him back.
        QCOMPARE(answer(m_cast.bob.token, call).status, 200);
        // The caller sits down first, so that the test can also see whether the refused attempt
        // disturbs her.
        SignalEnd caller(m_cast.server, m_cast.ann.token, call);
        QVERIFY(caller.seated());
        // Ending the call closes the caller's socket too. Waiting for that makes sure the server
        // has dealt with the end before Bob tries.
        if (endedCall) {
            end(call);
            QVERIFY(caller.closed());
        }
        // Bob and Carol are names for their tokens; other values are used as the token itself. For
        // an empty one SignalEnd sends no cookie.
        const QString token = who == QLatin1String("bob")     ? m_cast.bob.token
                              : who == QLatin1String("carol") ? m_cast.carol.token
                                                              : who;
        SignalEnd stranger(m_cast.server, token, call, origin);
        QVERIFY(stranger.closed());
        // seated() watches the socket for half a second more, so this shows that the caller stays,
        // not merely that she was connected.
        if (!endedCall)
            QVERIFY(caller.seated());
        // Neither "ready" nor "left" has reached the caller: a refused page was at no time counted
        // as present.
        QVERIFY(caller.messages.isEmpty());
        if (!endedCall)
            end(call);
    }

    // Goes through the seats of an answered call in order: relaying, a newcomer in Bob's place,
    // and his leaving. takes() looks at the oldest message not yet taken, so each check also shows
    // that nothing else came before it.
    void signallingRelaysBetweenTheTwo() {
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        SignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));

        // Descriptions and candidates pass as they are; other messages stay put.
        ann.send({{QStringLiteral("type"), QStringLiteral("shout")}});
        // Sent after the unknown "shout" on the same socket, and messages keep their order. Had
        // the shout been relayed, it would be the first in Bob's list and not equal to the offer.
        const QJsonObject offer{{QStringLiteral("type"), QStringLiteral("offer")},
                                {QStringLiteral("sdp"), QStringLiteral("v=0")}};
        ann.send(offer);
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages.size(), 1, 10'000);
        // Compared as objects, so spacing and the order of the keys do not matter, but each field
        // has to arrive unchanged.
        QCOMPARE(QJsonDocument::fromJson(bob.messages.takeFirst().toUtf8()).object(), offer);
        bob.send({{QStringLiteral("type"), QStringLiteral("answer")},
                  {QStringLiteral("sdp"), QStringLiteral("v=0")}});
        QVERIFY(ann.takes(QStringLiteral("answer")));

        // A second device of Bob's takes his seat; Carol gets none even with both taken.
        SignalEnd carol(m_cast.server, m_cast.carol.token, call);
        QVERIFY(carol.closed());
        SignalEnd bobAgain(m_cast.server, m_cast.bob.token, call);
        QVERIFY(bobAgain.seated());
        // Ann hears "ready" again and no "left" before it: to her, a seat taken over is a peer
        // arriving anew.
        QVERIFY(ann.takes(QStringLiteral("ready")));
        // The former socket is closed by the server. The next message Ann takes belongs to the new
        // one's leaving, so this close has not sent her a "left" either.
        QVERIFY(bob.closed());

        // When one side goes, the other hears of it.
        bobAgain.leave();
        QVERIFY(ann.takes(QStringLiteral("left")));
        end(call);
    }

    // In a group several people may answer, but a call has two seats: one for the caller and one
    // for the first who answers.
    void groupCallSeatsTheCallerAndTheOneWhoAnswered() {
        const qint64 group =
            createConversation(m_cast.annClient, QStringLiteral("group"),
                               {m_cast.bob.id, m_cast.carol.id}, QStringLiteral("Team"));
        QVERIFY(group > 0);
        const qint64 call = start(QStringLiteral("audio"), group);
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        QVERIFY(ann.seated());

        // Ringing: a member who has not answered gets no seat, and the caller hears nothing.
        SignalEnd early(m_cast.server, m_cast.bob.token, call);
        // Being a member of the conversation is not enough. Bob gets no seat until he has
        // answered, and then the same token gets him one.
        QVERIFY(early.closed());
        QVERIFY(ann.messages.isEmpty());

        // Bob answers; he alone joins the caller.
        QCOMPARE(answer(m_cast.bob.token, call).status, 200);
        SignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(bob.seated());
        QVERIFY(ann.takes(QStringLiteral("ready")));
        QVERIFY(bob.takes(QStringLiteral("ready")));
        // Carol belongs to the group, so it is Bob's earlier answer that shuts her out. Her late
        // answer gets 404, and the socket she opens all the same is closed.
        const ServerReply late = answer(m_cast.carol.token, call);
        QCOMPARE(late.status, 404);
        SignalEnd carol(m_cast.server, m_cast.carol.token, call);
        QVERIFY(carol.closed());
        QVERIFY(ann.messages.isEmpty() && bob.messages.isEmpty());

        // The caller's page coming back takes her seat again.
        SignalEnd annAgain(m_cast.server, m_cast.ann.token, call);
        QVERIFY(annAgain.seated());
        // Bob hears "ready" a second time, which tells his page that the caller's is a new one and
        // has to be signalled to afresh.
        QVERIFY(bob.takes(QStringLiteral("ready")));
        QVERIFY(ann.closed());
        end(call);
        QVERIFY(annAgain.closed());
        QVERIFY(bob.closed());
    }

    // However the call comes to its end, and whoever ends it, the sockets seated in it have to
    // close.
    void seatsEndWithTheCall_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("byCaller");
        QTest::newRow("ended by the caller") << true << QStringLiteral("end") << true;
        QTest::newRow("ended by the one who answered") << true << QStringLiteral("end") << false;
        QTest::newRow("declined") << false << QStringLiteral("decline") << false;
        QTest::newRow("given up while ringing") << false << QStringLiteral("end") << true;
    }

    void seatsEndWithTheCall() {
        QFETCH(bool, answered);
        QFETCH(QString, action);
        QFETCH(bool, byCaller);
        const qint64 call = start(QStringLiteral("audio"));
        if (answered)
            QCOMPARE(answer(m_cast.bob.token, call).status, 200);
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        QVERIFY(ann.seated());
        // Bob has a socket in the answered rows alone, because before answering he would get no
        // seat. The pointer stays empty otherwise and is tested before use.
        std::unique_ptr<SignalEnd> bob;
        if (answered) {
            bob = std::make_unique<SignalEnd>(m_cast.server, m_cast.bob.token, call);
            QVERIFY(bob->seated());
        }
        // The request goes over HTTP and not over a socket, so the server has to carry the end of
        // the call over to its seats.
        ServerClient& client = byCaller ? m_cast.annClient : m_cast.bobClient;
        QVERIFY(client
                    .post(QStringLiteral("calls"),
                          {{QStringLiteral("action"), action}, {QStringLiteral("call_id"), call}})
                    .ok());
        QVERIFY(ann.closed());
        if (bob)
            QVERIFY(bob->closed());
    }

    // The server looks once a second whether the calls of those seated are over. If each newly
    // seated page put that look off, a steady flow of pages would keep Ann in an ended call for
    // good.
    void seatsEndWithTheCallWhileOtherPagesKeepComing() {
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        QVERIFY(ann.seated());
        // A second call, still ringing, gives the pages a seat to take after the first is over;
        // its caller gets one without an answer.
        const qint64 other = start(QStringLiteral("audio"));
        end(call);
        // Another page of Ann's takes a seat again and again, each time sooner than the server
        // looks at the calls of those seated (once a second).
        QElapsedTimer coming;
        coming.start();
        // hasClosed() does not wait. It is the waiting for each page inside the loop that runs the
        // event loop and lets the close of Ann's first socket come through. After five seconds the
        // test gives up.
        while (!ann.hasClosed() && coming.elapsed() < 5000) {
            SignalEnd page(m_cast.server, m_cast.ann.token, other);
            // Connected is enough here. seated() would watch each page for another half second and
            // slow the flow down.
            QVERIFY(QTest::qWaitFor(
                [&] { return page.socket().state() == QAbstractSocket::ConnectedState; }, 10'000));
        }
        QVERIFY2(ann.hasClosed(), qPrintable(QString::number(coming.elapsed())));
        end(other);
    }

    // Bob's end is a raw one because the test has to write the head of a frame without the rest of
    // it.
    void oversizedFrameClosesThatSocketOnly() {
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        RawSignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));

        // A frame that announces 256 MiB is refused by its head, before it has all come.
        bob.sendFrameStart(256ull << 20, 1 << 20);
        // A server that waited for the whole frame would keep the socket open, and this wait would
        // run out.
        QVERIFY(bob.closed());
        QVERIFY(ann.takes(QStringLiteral("left")));
        QVERIFY(ann.seated());
        end(call);
    }

    // The limit on a message is separate from the one on a frame. A sender could otherwise go past
    // it by cutting a message into pieces.
    void oversizedMessageClosesThatSocketOnly() {
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        SignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));

        // In frames the server takes, but more than a message may hold.
        bob.socket().setOutgoingFrameSize(16 * 1024);
        // 100 KiB of text in frames of 16 KiB makes seven frames, none of them too large by
        // itself; it is their sum that is refused.
        bob.send(candidate(100 * 1024));
        QVERIFY(bob.closed());
        QVERIFY(ann.takes(QStringLiteral("left")));
        QVERIFY(ann.seated());
        end(call);
    }

    // A peer could look alive by sending pongs unasked. Both kinds have to lose the seat alike.
    void peerThatDoesNotReadLosesItsSeat_data() {
        QTest::addColumn<bool>("makesUpPongs");
        QTest::newRow("silent") << false;
        QTest::newRow("sending pongs to pings it never read") << true;
    }

    void peerThatDoesNotReadLosesItsSeat() {
        QFETCH(bool, makesUpPongs);
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        RawSignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));
        // Called once the socket is seated, since the upgrade itself needs Bob's end to read. From
        // here on, what Ann sends him stays on its way.
        bob.stopReading();

        // Ann sends a little faster than her seat relays (256 KiB at once, then 64 KiB a
        // second); what Bob leaves unread does not pile up: once it passes 512 KiB his seat
        // ends, and she hears of it. Twice that would have taken her seat 12 seconds.
        constexpr qint64 twiceTheBound = 12000;
        // What the relay lets through sets the time: 256 KiB at once and 64 KiB a second reach 512
        // KiB after (512 - 256) / 64 = 4 seconds. In 12 seconds it would be 256 + 12 * 64 = 1024
        // KiB, twice the bound, and so the longest the loop runs.
        const QJsonObject big = candidate(60 * 1000);
        // The loop compares whole messages with this text, so it depends on the server writing the
        // object without spaces.
        const QString left = QStringLiteral("{\"type\":\"left\"}");
        QElapsedTimer flooding;
        flooding.start();
        // Looks into the list without waiting, where takes() would hold up the sending. In the
        // second row Bob also sends frames with opcode 0xA, a pong, with a random number that
        // answers none of the server's pings.
        while (!ann.messages.contains(left) && flooding.elapsed() < twiceTheBound) {
            ann.send(big);
            ann.send(big);
            // Only the pong to the server's own ping shows what was read.
            if (makesUpPongs)
                bob.sendFrame(0xA, QByteArray::number(QRandomGenerator::global()->generate64()));
            // Runs the event loop: without it nothing queued on the sockets would go out and no
            // "left" could come in.
            QTest::qWait(50);
        }
        QVERIFY2(ann.messages.contains(left), qPrintable(QString::number(flooding.elapsed())));
        // Bob's end has to read again to get past what he left and see that the socket has ended.
        bob.readAgain();
        QVERIFY(bob.closed());
        // Ann sent far more than her rate allows and still has her seat; the peer that did not
        // read is the one to go.
        QCOMPARE(ann.socket().state(), QAbstractSocket::ConnectedState);
        end(call);
    }

    // Ann sends nothing here. What piles up are the server's own answers to Bob's pings, so the
    // bound has to cover those as well as relayed messages.
    void peerThatPingsAndDoesNotReadIsCut() {
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        RawSignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));
        bob.stopReading();

        // Every ping is answered, and what Bob leaves unread fills the system's buffers on both
        // sides (some MiB on loopback) and then the server's own: it stops at a bound.
        QVERIFY(bob.pingUntilClosed(64 << 20));
        // Bob was cut off rather than leaving by himself, and Ann is told in the same way.
        QVERIFY(ann.takes(QStringLiteral("left")));
        QVERIFY(ann.seated());
        end(call);
    }

    // Each row runs into a different limit. A thousand tiny messages use up the 64 that may go at
    // once while staying far below 256 KiB. Of the large ones four fit into 262,144 bytes, as 4 *
    // 60,000 is 240,000, and a fifth does not.
    void floodIsRelayedAtABoundedRate_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("firstArrivals");
        QTest::newRow("many small messages") << 1000 << 10 << 64;
        QTest::newRow("a few large ones") << 40 << 60'000 << 4;
    }

    void floodIsRelayedAtABoundedRate() {
        QFETCH(int, sent);
        QFETCH(int, size);
        QFETCH(int, firstArrivals);
        const qint64 call = answeredCall();
        SignalEnd ann(m_cast.server, m_cast.ann.token, call);
        SignalEnd bob(m_cast.server, m_cast.bob.token, call);
        QVERIFY(meet(ann, bob));

        // Started before the first message, so the time measured is not shorter than the time the
        // server had to let more through. A later start would make the limits below too strict.
        QElapsedTimer flooding;
        flooding.start();
        for (int i = 0; i < sent; ++i)
            ann.send(candidate(size));
        ann.socket().flush();
        // The lower bound: what may go at once has to arrive, so a server that relayed nothing
        // would not pass.
        QTRY_VERIFY_WITH_TIMEOUT(bob.messages.size() >= firstArrivals, 10'000);
        // Whatever is still on its way has had time to arrive.
        QTest::qWait(1000);
        // A seat relays 64 messages and 256 KiB at once, then 20 messages and 64 KiB a second.
        const double seconds = double(flooding.elapsed()) / 1000.0 + 1;
        qint64 bytes = 0;
        for (const QString& message : std::as_const(bob.messages))
            bytes += message.toUtf8().size();
        // With 1.5 seconds measured, seconds is 2.5, and the limits are 64 + 20 * 2.5 = 114
        // messages and (256 + 64 * 2.5) * 1024 = 425,984 bytes. The second added in advance allows
        // for inexact timing.
        QVERIFY2(bob.messages.size() <= 64 + 20 * seconds,
                 qPrintable(QString::number(bob.messages.size())));
        QVERIFY2(bytes <= (256 + 64 * seconds) * 1024, qPrintable(QString::number(bytes)));
        // Going over the rate costs neither side its seat, unlike a message that is too large.
        QCOMPARE(ann.socket().state(), QAbstractSocket::ConnectedState);
        QCOMPARE(bob.socket().state(), QAbstractSocket::ConnectedState);
        end(call);
    }

    // The file loses its record of who answered. A call still ringing has none to lose; for an
    // answered one the server has to find its way without it.
    void callsOfAnOlderDatabaseGoOn_data() {
        QTest::addColumn<bool>("answeredBefore");
        QTest::newRow("ringing at the upgrade") << false;
        QTest::newRow("answered before the upgrade") << true;
    }

    void callsOfAnOlderDatabaseGoOn() {
        QFETCH(bool, answeredBefore);
        // A server of its own, because this one is stopped and its file changed while the shared
        // one has to keep running.
        ServerCast cast(QStringLiteral("127.0.0.141"));
        const QString failure = cast.setUp();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const qint64 call =
            startCall(cast.annClient, cast.direct).json.value(u"call_id"_qs).toInteger();
        if (answeredBefore)
            QCOMPARE(answerCall(cast.server, cast.bob.token, call).status, 200);
        // The file is changed while no server has it open, and the next start finds it in the
        // older form.
        cast.server.stop();
        {
            // The file as the first version left it: without the column that the second added.
            QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), u"v1"_qs);
            file.setDatabaseName(cast.server.dataFolder() + u"/nerio-devserver.sqlite"_qs);
            QVERIFY(file.open());
            QSqlQuery query(file);
            QVERIFY(query.exec(QStringLiteral("ALTER TABLE calls DROP COLUMN answered_by")));
            // user_version is a number that SQLite keeps in the file for the application's use.
            // Set back to 1, it matches the table without the column, so the start takes the file
            // for an old one.
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 1")));
            // The query is replaced by an empty one to let go of the connection before it is
            // closed.
            query = QSqlQuery();
            file.close();
        }
        // Stands after the block because Qt wants no QSqlDatabase or QSqlQuery left on a
        // connection that is removed. It also frees the name v1 for the second row.
        QSqlDatabase::removeDatabase(u"v1"_qs);
        QVERIFY2(cast.server.start(), qPrintable(cast.server.errorString()));

        // Bob answers the call, or opens the call he had answered again; both take their seats.
        QCOMPARE(answerCall(cast.server, cast.bob.token, call).status, 200);
        SignalEnd ann(cast.server, cast.ann.token, call);
        SignalEnd bob(cast.server, cast.bob.token, call);
        QVERIFY(meet(ann, bob));
    }

    // A fault makes one endpoint answer with a chosen status in place of its own. The last
    // argument comes back as Retry-After, here 7.
    void faultsReplaceChosenEndpoints() {
        QVERIFY2(m_cast.server.setFault(QStringLiteral("conversations_list"), 429, 7),
                 qPrintable(m_cast.server.errorString()));
        const ServerReply limited = m_cast.annClient.get(QStringLiteral("conversations_list"));
        QCOMPARE(limited.status, 429);
        QCOMPARE(limited.header("Retry-After"), QByteArray("7"));
        QVERIFY(!limited.error().isEmpty());
        // Another endpoint of the same client still answers, so the fault is tied to the name and
        // not to the session.
        QVERIFY(m_cast.annClient.get(QStringLiteral("me")).ok());

        QVERIFY(m_cast.server.setFault(QStringLiteral("file"), 503));
        QCOMPARE(m_cast.annClient.download(1).status, 503);
        QVERIFY(m_cast.server.clearFault(QStringLiteral("conversations_list")));
        QVERIFY(m_cast.annClient.get(QStringLiteral("conversations_list")).ok());
        // Clears what is left, the fault on "file". The server is shared, so a fault forgotten
        // here would spoil later tests. The download then gets its ordinary answer, 404, as Ann
        // has no such file.
        QVERIFY(m_cast.server.clearFaults());
        QCOMPARE(m_cast.annClient.download(1).status, 404);
    }

    // A wrong secret and none at all are both refused with 403. That "me" still works afterwards
    // shows that the fault was not set in spite of the refusal.
    void controlEndpointNeedsTheSecret() {
        ServerClient client(m_cast.server);
        const QByteArray body = R"({"endpoint":"me","status":500})";
        const ServerReply wrong =
            client.send(QStringLiteral("/control/fault"), "POST", body,
                        {{"Content-Type", "application/json"}, {"X-Control-Secret", "guess"}});
        QCOMPARE(wrong.status, 403);
        const ServerReply none = client.send(QStringLiteral("/control/fault"), "POST", body);
        QCOMPARE(none.status, 403);
        QVERIFY(m_cast.annClient.get(QStringLiteral("me")).ok());
    }

    // The option takes an endpoint and a status, and after a colon the seconds for Retry-After:
    // register=429:30 gives 429 with 30.
    void faultsCanBeGivenAtStart() {
        DevServer faulty(QStringLiteral("127.0.0.54"));
        QVERIFY2(faulty.start({QStringLiteral("--fault"), QStringLiteral("login=503"),
                               QStringLiteral("--fault"), QStringLiteral("register=429:30")}),
                 qPrintable(faulty.errorString()));
        ServerClient client(faulty);
        const ServerReply login = client.post(QStringLiteral("login"),
                                              {{QStringLiteral("username"), QStringLiteral("x")},
                                               {QStringLiteral("password"), QStringLiteral("y")}});
        QCOMPARE(login.status, 503);
        // The body is empty, yet the answer is the fault's 429 and not a complaint about missing
        // fields: the fault comes first.
        const ServerReply registration = client.post(QStringLiteral("register"), {});
        QCOMPARE(registration.status, 429);
        QCOMPARE(registration.header("Retry-After"), QByteArray("30"));
        // The next server uses the same address, so this one has to be gone; otherwise that start
        // could fail for the wrong reason.
        faulty.stop();

        DevServer refused(QStringLiteral("127.0.0.54"));
        // 200 is no failure and cannot be given as a fault. The server refuses to start, and its
        // error text has to say that the fault is the cause.
        QVERIFY(!refused.start({QStringLiteral("--fault"), QStringLiteral("login=200")}));
        QVERIFY(refused.errorString().contains(QStringLiteral("fault")));
    }

private:
    // Starts a call as Ann, in the direct conversation with Bob unless another is given; 0 stands
    // for none given. A refused start has no call_id in its reply and gives 0.
    qint64 start(const QString& kind, qint64 conversation = 0) {
        return startCall(m_cast.annClient, conversation ? conversation : m_cast.direct, kind)
            .json.value(QStringLiteral("call_id"))
            .toInteger();
    }

    // A call of Ann's that Bob has answered; 0 when that failed.
    qint64 answeredCall() {
        // Goes on to answer even when the start gave 0; no page opens for that, and the result is
        // 0 as well.
        const qint64 call = start(QStringLiteral("audio"));
        return answer(m_cast.bob.token, call).status == 200 ? call : 0;
    }

    // Answers by loading the page with this token. The status tells how it went: 200 when the call
    // is now theirs, 404 when somebody else was sooner.
    ServerReply answer(const QString& token, qint64 call) {
        return answerCall(m_cast.server, token, call);
    }

    // Ends the call as Ann. A QVERIFY that fails in here marks the test as failed but returns from
    // this helper alone, so the test goes on after the call.
    void end(qint64 call) {
        QVERIFY(
            m_cast.annClient
                .post(QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("end")},
                                                {QStringLiteral("call_id"), call}})
                .ok());
    }

    // The query is appended as it stands, so the tests have to percent-encode it themselves.
    ServerReply callRoom(const QString& token, const QString& query) {
        return callRoomPage(m_cast.server, token, query);
    }

    // Asks as the page does, with the session in the cookie. Gives an empty text when the reply
    // has no status, which equals none of the states expected.
    QString callState(const QString& token, qint64 call) {
        ServerClient browser(m_cast.server);
        return browser
            .send(QStringLiteral("/web/call-state.php?call_id=") + QString::number(call), "GET", {},
                  {{"Cookie", "auth_token=" + token.toUtf8()}})
            .json.value(QStringLiteral("status"))
            .toString();
    }

    // Built with the test object but not usable until setUp has run in initTestCase. Its address
    // differs from those of the other servers started here, which run beside it.
    ServerCast m_cast{QStringLiteral("127.0.0.53")};
};

QTEST_GUILESS_MAIN(TestDevServerCalls)
#include "test_dev_server_calls.moc"
