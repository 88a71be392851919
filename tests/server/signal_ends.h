#pragma once

#include "tests/server/raw_signal_end.h"
#include "tests/server/server_client.h"

#include <QJsonDocument>
#include <QTest>
#include <QWebSocket>

namespace nerio::test {

// The call endpoint and the call-room page and signalling, as the server tests speak them.

inline QUrlQuery action(const QString& name) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), name);
    return query;
}

inline QJsonArray calls(ServerClient& client, const QString& which) {
    return client.get(QStringLiteral("calls"), action(which))
        .json.value(QStringLiteral("calls"))
        .toArray();
}

// One end of the call-room signalling socket, as a page opens it: the session in its cookie.
class SignalEnd {
public:
    SignalEnd(const DevServer& server, const QString& token, qint64 call,
              const QString& origin = {})
        : m_socket(origin.isEmpty() ? server.baseUrl().toString() : origin) {
        m_socket.setSslConfiguration(server.sslConfiguration());
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { messages.append(text); });
        QUrl url = server.baseUrl();
        url.setScheme(QStringLiteral("wss"));
        url.setPath(QStringLiteral("/web/call-signal"));
        url.setQuery(QStringLiteral("call_id=") + QString::number(call));
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Cookie", "auth_token=" + token.toUtf8());
        m_socket.open(request);
    }

    // Whether the server kept the socket open a moment after it was opened.
    bool seated() {
        const bool settled = QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10'000);
        return settled &&
               !QTest::qWaitFor(
                   [this] { return m_socket.state() != QAbstractSocket::ConnectedState; }, 500);
    }
    bool closed() {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    }
    void send(const QJsonObject& message) {
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }
    // Whether the message with this "type" arrives, as the first not yet taken.
    bool takes(const QString& type) {
        const bool arrived = QTest::qWaitFor([this] { return !messages.isEmpty(); }, 10'000);
        return arrived && QJsonDocument::fromJson(messages.takeFirst().toUtf8())
                                  .object()
                                  .value(QStringLiteral("type"))
                                  .toString() == type;
    }
    void leave() { m_socket.close(); }
    QWebSocket& socket() { return m_socket; }
    bool hasClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    QStringList messages;

private:
    QWebSocket m_socket;
};

inline QJsonObject candidate(qsizetype size) {
    return {{QStringLiteral("type"), QStringLiteral("candidate")},
            {QStringLiteral("candidate"),
             QJsonObject{{QStringLiteral("candidate"), QString(size, QLatin1Char('c'))}}}};
}

inline ServerReply startCall(ServerClient& client, qint64 conversation,
                             const QString& kind = QStringLiteral("audio")) {
    return client.post(QStringLiteral("calls"),
                       {{QStringLiteral("action"), QStringLiteral("start")},
                        {QStringLiteral("conversation_id"), conversation},
                        {QStringLiteral("kind"), kind}});
}

// The page as the call window loads it: the session in the "auth_token" cookie only.
inline ServerReply callRoomPage(const DevServer& server, const QString& token,
                                const QString& query) {
    ServerClient browser(server);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!token.isEmpty())
        headers.append({"Cookie", "auth_token=" + token.toUtf8()});
    return browser.send(QStringLiteral("/web/call-room.php?") + query, "GET", {}, headers);
}

// The member opens the ringing call's page, as the call window of an accepted call does.
inline ServerReply answerCall(const DevServer& server, const QString& token, qint64 call) {
    return callRoomPage(server, token,
                        QStringLiteral("native=1&native_start=1&lang=en&theme=light&kind=audio&"
                                       "peer_name=x&call_id=") +
                            QString::number(call));
}

// Two accounts of their own in a direct conversation, one to call and one to answer.
struct CallPair {
    CallPair(const DevServer& server, const QString& name)
        : callerClient(server)
        , answererClient(server)
        , caller(registerAccount(callerClient, name + QStringLiteral("-caller")))
        , answerer(registerAccount(answererClient, name + QStringLiteral("-answerer")))
        , conversation(createConversation(callerClient, QStringLiteral("direct"), {answerer.id})) {}

    // A call of the caller's that the answerer has answered; 0 when that failed.
    qint64 answeredCall() {
        const qint64 call =
            startCall(callerClient, conversation).json.value(u"call_id"_qs).toInteger();
        return call > 0 && answerCall(callerClient.server(), answerer.token, call).status == 200
                   ? call
                   : 0;
    }

    ServerClient callerClient;
    ServerClient answererClient;
    TestAccount caller;
    TestAccount answerer;
    qint64 conversation = 0;
};

inline const QString tooManyCalls =
    QStringLiteral("You are in too many calls at once. End one and try again.");

// Both seated, and each told that the other is there.
inline bool meet(SignalEnd& first, SignalEnd& second) {
    return first.seated() && second.seated() && first.takes(QStringLiteral("ready")) &&
           second.takes(QStringLiteral("ready"));
}

// The same with a peer whose socket the test drives frame by frame: only the seated side's
// "ready" is read.
inline bool meet(SignalEnd& first, RawSignalEnd& second) {
    return first.seated() && second.upgraded() && first.takes(QStringLiteral("ready"));
}

} // namespace nerio::test
