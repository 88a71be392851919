#pragma once

#include "server/server_context.h"

#include <QJsonObject>
#include <QString>

namespace nerio::devserver {

// Which calls someone is connected to, over the call-room pages' signalling socket.
class CallSeats {
public:
    virtual ~CallSeats() = default;
    virtual bool isSeated(qint64 callId) const = 0;
};

// The "calls" endpoint: GET action=incoming|history, POST action=start|decline|end.
// A call rings for a minute; the callee's call-room page answers it (the first member to open
// it, who alone joins the caller). Statuses:
// "ringing", "active", "declined", "missed" and "ended".
class CallEndpoints : public EndpointGroup {
public:
    CallEndpoints(ServerContext context, const CallSeats& seats)
        : EndpointGroup(context)
        , m_seats(seats) {}
    void addRoutes(Routes& routes);

    static constexpr qint64 ringSeconds = 60;

private:
    const CallSeats& m_seats;
};

// The calls that the call-room page shares with the endpoint.
class CallBook {
public:
    explicit CallBook(Database& database)
        : m_database(database) {}

    // The calls an account may hold at once: those it started that ring or run, and those it
    // answered that run. Each gives it at most one seat on the signalling socket.
    static constexpr int liveCallLimit = 4;
    static QString tooManyCallsText();

    // Calls that rang too long become missed.
    void expireRinging();
    // A call row for the user: id, conversation_id, kind, status, caller_id, caller_name,
    // caller_display_name, callee_name, created_at, ended_at. Refuses with 404 when the
    // call does not exist or the user is not in its conversation.
    QJsonObject call(qint64 callId, qint64 userId);
    // Makes room for one more live call of the user, or refuses with 409: at the limit, the
    // user's running calls that nobody is connected to any more (left without being ended)
    // end first.
    void makeRoom(qint64 userId, const CallSeats& seats);
    // A member other than the caller has opened the ringing call: it is answered, by that
    // member, when the member has room for it (else 409). Later members find it answered by
    // someone else.
    void answer(qint64 callId, qint64 userId, const CallSeats& seats);
    // Who may take a seat on the call's signalling socket: the caller while the call rings or
    // runs, and the member who answered it while it runs; nobody once it is over, and nobody
    // outside its conversation.
    bool maySignal(qint64 callId, qint64 userId);
    // The call rings or runs.
    bool isLive(qint64 callId);
    // The name under which the conversation is shown to the user: the other member of a
    // direct conversation, else the title.
    QString conversationName(qint64 conversationId, qint64 userId);

private:
    Database& m_database;
};

} // namespace nerio::devserver
