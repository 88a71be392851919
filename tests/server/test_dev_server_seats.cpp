// The bounds of the call-room signalling: how many calls and seats an account and all seats
// together may hold, and the places that seats take and give back, each on a server of its own.
#include "tests/server/signal_ends.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace nerio::test;

class TestDevServerSeats : public QObject {
    Q_OBJECT

private slots:
    void anAccountsCallsAndSeatsAreBounded_data() {
        QTest::addColumn<int>("pairs");
        QTest::newRow("one pair of accounts") << 1;
        QTest::newRow("three pairs: more seats than their share") << 3;
    }

    void anAccountsCallsAndSeatsAreBounded() {
        QFETCH(int, pairs);
        // Seats may hold 12 of its 24 connections.
        DevServer server(QStringLiteral("127.0.0.140"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QStringLiteral("24")}),
                 qPrintable(server.errorString()));
        std::vector<std::unique_ptr<CallPair>> takers;
        std::vector<std::unique_ptr<SignalEnd>> ends;
        int seated = 0;
        for (int p = 0; p < pairs; ++p) {
            auto& pair =
                takers.emplace_back(std::make_unique<CallPair>(server, u"taker%1"_qs.arg(p)));
            QVERIFY(pair->conversation > 0);
            // An account starts four calls that ring at once, and no more.
            QList<qint64> calls;
            for (int attempt = 0; attempt < 8; ++attempt) {
                const ServerReply reply = startCall(pair->callerClient, pair->conversation);
                if (!reply.ok()) {
                    QCOMPARE(reply.status, 409);
                    QCOMPARE(reply.error(), tooManyCalls);
                    break;
                }
                calls.append(reply.json.value(QStringLiteral("call_id")).toInteger());
            }
            QCOMPARE(calls.size(), 4);
            for (const qint64 call : std::as_const(calls))
                QCOMPARE(answerCall(server, pair->answerer.token, call).status, 200);

            // Both ends of every call take their seats while there is room.
            for (const qint64 call : std::as_const(calls)) {
                SignalEnd* caller =
                    ends.emplace_back(std::make_unique<SignalEnd>(server, pair->caller.token, call))
                        .get();
                SignalEnd* answerer = ends.emplace_back(std::make_unique<SignalEnd>(
                                                            server, pair->answerer.token, call))
                                          .get();
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return (caller->hasClosed() && answerer->hasClosed()) ||
                               (!caller->messages.isEmpty() && !answerer->messages.isEmpty());
                    },
                    10'000));
                if (!caller->hasClosed()) {
                    QVERIFY(caller->takes(QStringLiteral("ready")));
                    QVERIFY(answerer->takes(QStringLiteral("ready")));
                    seated += 2;
                }
            }
            // Calls that both hold seats on count for either account: the other starts none
            // now, and the page of a further call says why. (Calls nobody is seated on end to
            // make room.)
            if (seated == 8 * (p + 1)) {
                QCOMPARE(startCall(pair->answererClient, pair->conversation).status, 409);
                const ServerReply page = callRoomPage(
                    server, pair->caller.token,
                    u"native=1&native_start=1&lang=en&theme=light&conversation_id=%1&kind=audio&"
                    u"outgoing=1&peer_name=x"_qs.arg(pair->conversation));
                QCOMPARE(page.status, 409);
                QVERIFY(page.body.contains(tooManyCalls.toUtf8()));
                QVERIFY(!page.body.contains("call-room.js"));
            }
        }
        QCOMPARE(seated, std::min(8 * pairs, 12));

        // Newcomers are served, each on a connection of its own.
        ServerClient readerClient(server);
        const TestAccount reader = registerAccount(readerClient, QStringLiteral("reader"));
        for (int i = 0; i < 20; ++i) {
            ServerClient newcomer(server);
            newcomer.token = reader.token;
            QVERIFY2(newcomer.get(QStringLiteral("me")).ok(), qPrintable(QString::number(i)));
        }
        // Another pair's call meets while seats have room; else both ends are told to try again
        // later.
        CallPair honest(server, QStringLiteral("honest"));
        const qint64 call = honest.answeredCall();
        QVERIFY(call > 0);
        SignalEnd caller(server, honest.caller.token, call);
        SignalEnd answerer(server, honest.answerer.token, call);
        if (seated + 2 <= 12) {
            QVERIFY(caller.takes(QStringLiteral("ready")));
            QVERIFY(answerer.takes(QStringLiteral("ready")));
        } else {
            QVERIFY(caller.closed() && answerer.closed());
            QCOMPARE(int(caller.socket().closeCode()), 4013);
        }
    }

    void answeredCallsNobodyJoinedEndToMakeRoom() {
        DevServer server(QStringLiteral("127.0.0.145"));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        CallPair pair(server, QStringLiteral("unjoined"));
        QList<qint64> answered;
        for (int i = 0; i < 4; ++i) {
            answered.append(pair.answeredCall());
            QVERIFY(answered.last() > 0);
        }
        // Four running calls that neither page ever joined: they end to make room for a fifth.
        const ServerReply fifth = startCall(pair.callerClient, pair.conversation);
        QVERIFY2(fifth.ok(), fifth.body);
        const QJsonArray history = calls(pair.answererClient, QStringLiteral("history"));
        for (const qint64 call : std::as_const(answered)) {
            QCOMPARE(rowWithId(history, call).value(QStringLiteral("status")).toString(),
                     QStringLiteral("ended"));
        }
    }

    void seatsHoldNoMoreThanHalfThePlaces() {
        // Six places: three for seats.
        DevServer server(QStringLiteral("127.0.0.144"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QStringLiteral("6")}),
                 qPrintable(server.errorString()));
        CallPair pair(server, QStringLiteral("half"));
        QList<qint64> calls;
        for (int i = 0; i < 2; ++i) {
            calls.append(pair.answeredCall());
            QVERIFY(calls.last() > 0);
        }
        SignalEnd firstCaller(server, pair.caller.token, calls[0]);
        SignalEnd firstAnswerer(server, pair.answerer.token, calls[0]);
        QVERIFY(meet(firstCaller, firstAnswerer));
        SignalEnd secondCaller(server, pair.caller.token, calls[1]);
        QVERIFY(secondCaller.seated());
        // The one who answered the second call would be a fourth seat, beside its caller's.
        SignalEnd secondAnswerer(server, pair.answerer.token, calls[1]);
        QVERIFY(secondAnswerer.closed());
        QCOMPARE(int(secondAnswerer.socket().closeCode()), 4013);
        QVERIFY(secondCaller.seated());
        QVERIFY(secondCaller.messages.isEmpty());
        // A page that comes back to its seat takes it again, however full the seats are.
        SignalEnd secondCallerAgain(server, pair.caller.token, calls[1]);
        QVERIFY(secondCallerAgain.seated());
        QVERIFY(secondCaller.closed());
    }

    void aSeatFloodWaitsInItsOwnConnection_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("offers to its own ringing calls")
            << QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")},
                                         {QStringLiteral("sdp"), QString(60'000, u'v')}})
                   .toJson(QJsonDocument::Compact);
        QTest::newRow("text that is no message") << QByteArray(60'000, '{');
    }

    void aSeatFloodWaitsInItsOwnConnection() {
        QFETCH(QByteArray, message);
        DevServer server(QStringLiteral("127.0.0.142"));
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        CallPair flooder(server, QStringLiteral("flooder"));
        ServerClient otherClient(server);
        const TestAccount other = registerAccount(otherClient, QStringLiteral("other"));

        // One account's every seat sends 15 MB at once.
        std::vector<std::unique_ptr<RawSignalEnd>> floods;
        for (int i = 0; i < 4; ++i) {
            const ServerReply started = startCall(flooder.callerClient, flooder.conversation);
            QVERIFY(started.ok());
            auto& flood = floods.emplace_back(std::make_unique<RawSignalEnd>(
                server, flooder.caller.token, started.json.value(u"call_id"_qs).toInteger()));
            QVERIFY(flood->upgraded());
            flood->keepSendBufferSmall();
        }
        constexpr int messages = 256;
        const QByteArray frame = RawSignalEnd::frame(0x1, message);
        const qint64 total = messages * frame.size();
        QElapsedTimer flooding;
        flooding.start();
        for (auto& flood : floods) {
            for (int i = 0; i < messages; ++i)
                flood->send(frame);
        }

        // Another user's requests are answered one after another while the floods still wait in
        // their own connections.
        for (int i = 0; i < 10; ++i) {
            ServerClient newcomer(server);
            newcomer.token = other.token;
            QVERIFY(newcomer.get(QStringLiteral("me")).ok());
            for (const auto& flood : floods)
                QVERIFY(flood->unsent() > 0);
        }
        // The server has taken from each what its seat's budget relays (256 KiB at once, then
        // 64 KiB a second), what the connection holds (some 512 KiB) and what it reads and drops
        // once a second while held back (as much).
        const double seconds = double(flooding.elapsed()) / 1000.0 + 1;
        for (const auto& flood : floods) {
            const qint64 taken = total - flood->unsent();
            QVERIFY2(taken <= qint64((768 + 576 * seconds) * 1024),
                     qPrintable(u"%1 bytes in %2 s"_qs.arg(taken).arg(seconds)));
        }
    }

    void aSeatThatGoesWhileHeldBackGivesItsPlaceBack() {
        DevServer server(QStringLiteral("127.0.0.143"));
        QVERIFY2(server.start({QStringLiteral("--max-connections"), QStringLiteral("6"),
                               QStringLiteral("--idle-timeout"), QStringLiteral("2000")}),
                 qPrintable(server.errorString()));
        CallPair pair(server, QStringLiteral("cycler"));
        const qint64 call =
            startCall(pair.callerClient, pair.conversation).json.value(u"call_id"_qs).toInteger();
        QVERIFY(call > 0);
        // More bytes at once than a seat relays (256 KiB): the seat is held back for about a
        // second, in which its page goes and comes back. Twice as many times as there are places.
        const QByteArray overspend = RawSignalEnd::frame(0x1, QByteArray(65'000, '{')).repeated(5);
        for (int cycle = 0; cycle < 12; ++cycle) {
            RawSignalEnd page(server, pair.caller.token, call);
            QVERIFY2(page.upgraded(), qPrintable(u"cycle %1"_qs.arg(cycle)));
            page.send(overspend);
            page.leave();
        }
        // Every place has come back: another pair's call meets, on two places that nobody may
        // take, and a newcomer is served beside it.
        CallPair honest(server, QStringLiteral("honest"));
        const qint64 honestCall = honest.answeredCall();
        QVERIFY(honestCall > 0);
        SignalEnd caller(server, honest.caller.token, honestCall);
        SignalEnd answerer(server, honest.answerer.token, honestCall);
        QVERIFY(meet(caller, answerer));
        ServerClient newcomer(server);
        newcomer.token = honest.answerer.token;
        QVERIFY(newcomer.get(QStringLiteral("me")).ok());
    }
};

QTEST_GUILESS_MAIN(TestDevServerSeats)
#include "test_dev_server_seats.moc"
