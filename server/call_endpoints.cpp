/*
 * Keeps the state of calls in the calls table and serves it as JSON. A call starts as ringing,
 * turns active when answered, and finishes as missed, declined or ended. No timer moves it on
 * here: the methods that judge a call first expire old ringing rows, while call() and
 * conversationName() report what is stored and leave that to their caller. Whether anybody is
 * still connected comes from CallSeats, which makeRoom() asks before it ends a call.
 */
#include "server/call_endpoints.h"

#include "server/database.h"
#include "server/http.h"
#include "server/people.h"
#include "server/routes.h"
#include "server/sessions.h"

#include <QJsonArray>
#include <QList>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

// Columns of a call joined with its caller: c.id, c.conversation_id, c.kind, c.status,
// c.caller_id, caller display name, c.created_at, c.ended_at.
const QString callColumns =
    QStringLiteral("c.id, c.conversation_id, c.kind, c.status, c.caller_id, u.display_name, "
                   "c.created_at, c.ended_at");

} // namespace

void CallBook::expireRinging() {
    const qint64 cutoff = nowSeconds() - CallEndpoints::ringSeconds;
    // The end is counted from the start of the call, so a late run still records when the ringing
    // stopped. A call created at 1000 still rings at 1060, where the cutoff is 1000 and the
    // comparison is strict; a run at 1061 or at 5000 marks it missed with ended_at 1060.
    m_database.run(QStringLiteral("UPDATE calls SET status = 'missed', ended_at = created_at + ? "
                                  "WHERE status = 'ringing' AND created_at < ?"),
                   {CallEndpoints::ringSeconds, cutoff});
}

// Empty when the conversation does not exist, and also when a direct one has no second member.
QString CallBook::conversationName(qint64 conversationId, qint64 userId) {
    QSqlQuery conversation = m_database.run(
        QStringLiteral("SELECT type, title FROM conversations WHERE id = ?"), {conversationId});
    if (!conversation.next())
        return {};
    if (conversation.value(0).toString() == QLatin1String("direct")) {
        return m_database
            .value(QStringLiteral("SELECT u.display_name FROM users u JOIN members m ON "
                                  "m.user_id = u.id WHERE m.conversation_id = ? AND u.id <> ? "
                                  "LIMIT 1"),
                   {conversationId, userId})
            .toString();
    }
    return conversation.value(1).toString();
}

// The join with members is also the access check: an unknown id and a user outside the
// conversation both give no row, hence the same 404. Run expireRinging() first, or a call that
// rang out still reads as ringing.
QJsonObject CallBook::call(qint64 callId, qint64 userId) {
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT %1 FROM calls c JOIN users u ON u.id = c.caller_id "
                       "JOIN members m ON m.conversation_id = c.conversation_id AND m.user_id = ? "
                       "WHERE c.id = ?")
            .arg(callColumns),
        {userId, callId});
    if (!query.next())
        throw HttpError(404, QStringLiteral("Call not found"));
    // These positions follow callColumns, so a column put anywhere but at its end shifts them.
    const qint64 conversation = query.value(1).toLongLong();
    const qint64 caller = query.value(4).toLongLong();
    // A missing end time reads as 0 and goes out as an empty string.
    const qint64 ended = query.value(7).toLongLong();
    return {
        {QStringLiteral("id"), query.value(0).toLongLong()},
        {QStringLiteral("conversation_id"), conversation},
        {QStringLiteral("kind"), query.value(2).toString()},
        {QStringLiteral("status"), query.value(3).toString()},
        {QStringLiteral("caller_id"), caller},
        {QStringLiteral("caller_name"), query.value(5).toString()},
        {QStringLiteral("caller_display_name"), query.value(5).toString()},
        // The callee as the caller sees the conversation.
        {QStringLiteral("callee_name"), conversationName(conversation, caller)},
        {QStringLiteral("outgoing"), caller == userId},
        {QStringLiteral("created_at"), dateText(query.value(6).toLongLong())},
        {QStringLiteral("ended_at"), ended > 0 ? dateText(ended) : QString()},
    };
}

QString CallBook::tooManyCallsText() {
    return QStringLiteral("You are in too many calls at once. End one and try again.");
}

void CallBook::makeRoom(qint64 userId, const CallSeats& seats) {
    expireRinging();
    const auto liveCalls = [&] {
        return m_database
            .value(QStringLiteral("SELECT COUNT(*) FROM calls WHERE (caller_id = ? AND status IN "
                                  "('ringing', 'active')) OR (answered_by = ? AND status = "
                                  "'active')"),
                   {userId, userId})
            .toInt();
    };
    if (liveCalls() < liveCallLimit)
        return;
    // A page that went without ending its call (a crash, a restart) leaves it running with
    // nobody on it.
    QSqlQuery running =
        m_database.run(QStringLiteral("SELECT id FROM calls WHERE status = 'active' AND "
                                      "(caller_id = ? OR answered_by = ?)"),
                       {userId, userId});
    // Collected first, so that no row changes while the query over them is still being read.
    QList<qint64> abandoned;
    while (running.next()) {
        const qint64 id = running.value(0).toLongLong();
        if (!seats.isSeated(id))
            abandoned.append(id);
    }
    for (const qint64 id : std::as_const(abandoned)) {
        m_database.run(
            QStringLiteral("UPDATE calls SET status = 'ended', ended_at = ? WHERE id = ?"),
            {nowSeconds(), id});
    }
    // With four live calls, one of them active without a seat, the second count is 3 and the new
    // call fits. When all four are seated or still ringing it stays at 4; ringing calls are not
    // ended here, they expire.
    if (liveCalls() >= liveCallLimit)
        throw HttpError(409, tooManyCallsText());
}

// Returns without an error when the user cannot answer the call, be it over, already answered or
// their own. The caller learns the outcome by reading the call or asking maySignal() afterwards.
void CallBook::answer(qint64 callId, qint64 userId, const CallSeats& seats) {
    expireRinging();
    const bool answerable =
        m_database
            .value(QStringLiteral("SELECT 1 FROM calls c JOIN members m ON m.conversation_id = "
                                  "c.conversation_id AND m.user_id = ? WHERE c.id = ? AND "
                                  "c.status = 'ringing' AND c.caller_id <> ?"),
                   {userId, callId, userId})
            .isValid();
    if (!answerable)
        return;
    // Comes before the update: a refusal leaves by exception, and the call goes on ringing.
    makeRoom(userId, seats);
    // makeRoom() expires ringing calls once more, so this one may have become missed since the
    // check above; the status condition keeps the update from reviving it.
    m_database.run(
        QStringLiteral("UPDATE calls SET status = 'active', answered_by = ? WHERE id = ? "
                       "AND status = 'ringing'"),
        {userId, callId});
}

// A callee matches only through answered_by, which answer() stores together with the active
// status. Membership is looked up each time, so leaving the conversation ends the right to signal.
bool CallBook::maySignal(qint64 callId, qint64 userId) {
    expireRinging();
    return m_database
        .value(QStringLiteral("SELECT 1 FROM calls c JOIN members m ON m.conversation_id = "
                              "c.conversation_id AND m.user_id = ? WHERE c.id = ? AND "
                              "((c.caller_id = ? AND c.status IN ('ringing', 'active')) OR "
                              "(c.answered_by = ? AND c.status = 'active'))"),
               {userId, callId, userId, userId})
        .isValid();
}

bool CallBook::isLive(qint64 callId) {
    expireRinging();
    return m_database
        .value(QStringLiteral("SELECT 1 FROM calls WHERE id = ? AND status IN ('ringing', "
                              "'active')"),
               {callId})
        .isValid();
}

// The handler outlives this method: it refers to the context's objects and reaches m_seats through
// this, so the endpoint object must live as long as the routes.
void CallEndpoints::addRoutes(Routes& routes) {
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;

    routes.add(
        QStringLiteral("/api/calls.php"), Method::Get | Method::Post, [&](const auto& request) {
            const Session session = sessions.require(request);
            CallBook book(db);
            book.expireRinging();

            if (request.method() == Method::Get) {
                const QString action = Query(request).text(QStringLiteral("action"));
                QString sql;
                // Values in the order of the placeholders: the membership join takes the first,
                // and "incoming" adds the user again to leave out their own calls.
                QVariantList values{session.userId};
                if (action == QLatin1String("incoming")) {
                    sql = QStringLiteral("SELECT c.id FROM calls c JOIN members m ON "
                                         "m.conversation_id = c.conversation_id AND m.user_id = ? "
                                         "WHERE c.status = 'ringing' AND c.caller_id <> ? "
                                         "ORDER BY c.id");
                    values.append(session.userId);
                } else if (action == QLatin1String("history")) {
                    sql = QStringLiteral("SELECT c.id FROM calls c JOIN members m ON "
                                         "m.conversation_id = c.conversation_id AND m.user_id = ? "
                                         "ORDER BY c.id DESC LIMIT 100");
                } else {
                    throw HttpError(400, QStringLiteral("\"action\" must be \"incoming\" or "
                                                        "\"history\""));
                }
                QSqlQuery ids = db.run(sql, values);
                QJsonArray calls;
                while (ids.next())
                    calls.append(book.call(ids.value(0).toLongLong(), session.userId));
                return okReply({{QStringLiteral("calls"), calls}});
            }

            const JsonBody body = JsonBody::parse(request.body());
            const QString action = body.text(QStringLiteral("action"), 20);
            if (action == QLatin1String("start")) {
                const qint64 conversation = body.integer(QStringLiteral("conversation_id"));
                const QString kind = body.text(QStringLiteral("kind"), 10);
                if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
                    throw HttpError(400, QStringLiteral("\"kind\" must be \"audio\" or \"video\""));
                // Membership comes first because makeRoom() may end calls; a request for a foreign
                // conversation ends none.
                people.requireMember(conversation, session.userId);
                book.makeRoom(session.userId, m_seats);
                const qint64 id = db.insert(
                    QStringLiteral("INSERT INTO calls (conversation_id, caller_id, kind, status, "
                                   "created_at) VALUES (?, ?, ?, 'ringing', ?)"),
                    {conversation, session.userId, kind, nowSeconds()});
                return okReply({{QStringLiteral("call_id"), id}});
            }
            if (action != QLatin1String("decline") && action != QLatin1String("end"))
                throw HttpError(400, QStringLiteral("\"action\" must be \"start\", \"decline\" or "
                                                    "\"end\""));
            const qint64 id = body.integer(QStringLiteral("call_id"));
            const QJsonObject call = book.call(id, session.userId);
            const bool caller =
                call.value(QStringLiteral("caller_id")).toInteger() == session.userId;
            if (action == QLatin1String("decline") && caller)
                throw HttpError(400, QStringLiteral("You cannot decline your own call"));
            const QString status = call.value(QStringLiteral("status")).toString();
            QString next;
            // Who hangs up decides the status: a caller who gives up leaves a missed call, a
            // callee a declined one, whether by "decline" or "end". An active call is ended from
            // either side; other statuses leave next empty.
            if (status == QLatin1String("ringing"))
                next = caller ? QStringLiteral("missed") : QStringLiteral("declined");
            else if (status == QLatin1String("active"))
                next = QStringLiteral("ended");
            // A finished call keeps its first status and end time, and the request still succeeds,
            // so both sides may send "end".
            if (!next.isEmpty()) {
                db.run(QStringLiteral("UPDATE calls SET status = ?, ended_at = ? WHERE id = ?"),
                       {next, nowSeconds(), id});
            }
            return okReply();
        });
}

} // namespace nerio::devserver
