/*
 * Serves the web page of a call, its script and style, and the call's status. The page route reads
 * the session from a cookie, then either checks that a new call may start or answers the existing
 * one, picks the name to show and builds the HTML. Refusals become small HTML notices there, while
 * the status route lets its errors leave the handler. Both routes go through CallBook, so they
 * share their view of a call with the JSON endpoint.
 */
#include "server/call_room_page.h"

#include "server/call_endpoints.h"
#include "server/database.h"
#include "server/http.h"
#include "server/people.h"
#include "server/routes.h"
#include "server/sessions.h"
#include "services/row.h"
#include "services/visible_text.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QUrl>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

// The page talks to its own server only: fetches, and the signalling socket.
QByteArray pagePolicy(const QString& publicUrl) {
    // Keeps the host and port of the public address and swaps the scheme, so the policy names the
    // socket's address outright; not every browser engine counts it under 'self'.
    QUrl signalling(publicUrl);
    signalling.setScheme(QStringLiteral("wss"));
    return "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self' " +
           signalling.toEncoded() +
           "; img-src 'self'; media-src 'self' blob:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/web/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// toHtmlEscaped() leaves the single quote alone. It is replaced last, as the ampersand of its
// entity would otherwise be escaped in turn.
QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QHttpServerResponse page(const QByteArray& policy, const QString& html, int status = 200) {
    QHttpServerResponse reply("text/html; charset=utf-8", html.toUtf8(),
                              static_cast<QHttpServerResponse::StatusCode>(status));
    reply.addHeader("Content-Security-Policy", policy);
    reply.addHeader("X-Content-Type-Options", "nosniff");
    // The page's address carries the call and the peer's name in its query; this keeps it out of
    // the Referer header.
    reply.addHeader("Referrer-Policy", "no-referrer");
    return reply;
}

// body is ready HTML and goes in as it is, so its values must be escaped before. Both values are
// passed in one arg() call, which fills them in a single pass: a %1 or %2 inside the body stays
// text.
QString document(const QString& language, const QString& body) {
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width\">\n"
                          "<title>Nerio call</title>\n"
                          "<link rel=\"stylesheet\" href=\"/web/call-room.css\">\n"
                          "</head>\n%2</html>\n")
        .arg(escaped(language), body);
}

// The name the viewer's conversation list shows for the conversation, told apart from the
// list's other names the way the list tells them apart; empty when the list has no such row.
QString listedName(Database& db, qint64 conversation, qint64 viewer) {
    // The left join keeps groups, and direct conversations without a second member, in the list;
    // their user columns are empty. Both placeholders are the viewer.
    QSqlQuery query =
        db.run(QStringLiteral("SELECT c.id, c.type, c.title, u.display_name, u.username "
                              "FROM conversations c JOIN members m ON m.conversation_id = c.id "
                              "AND m.user_id = ? LEFT JOIN users u ON c.type = 'direct' AND u.id = "
                              "(SELECT x.user_id FROM members x WHERE x.conversation_id = c.id AND "
                              "x.user_id <> ? LIMIT 1)"),
               {viewer, viewer});
    QList<Row> rows;
    std::optional<Row> shown;
    while (query.next()) {
        const bool direct = query.value(1).toString() == QLatin1String("direct");
        QJsonObject row{
            {QStringLiteral("id"), query.value(0).toLongLong()},
            {QStringLiteral("type"), query.value(1).toString()},
            {QStringLiteral("title"), (direct ? query.value(3) : query.value(2)).toString()},
        };
        if (direct)
            row.insert(QStringLiteral("peer_username"), query.value(4).toString());
        rows.append(Row(row));
        if (rows.last().id() == conversation)
            shown = rows.last();
    }
    return shown ? distinguishedName(*shown, sharedNames(rows)) : QString();
}

// text is plain text and is escaped here; callers must not escape it before.
QHttpServerResponse notice(const QByteArray& policy, const QString& language, const QString& text,
                           int status) {
    return page(policy,
                document(language, QStringLiteral("<body><main><p class=\"state\">%1</p></main>"
                                                  "</body>\n")
                                       .arg(escaped(text))),
                status);
}

} // namespace

void CallRoomPage::addRoutes(Routes& routes) {
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;
    const QByteArray policy = pagePolicy(people.publicUrl());

    routes.add(QStringLiteral("/web/call-room.js"), Method::Get, [](const auto&) {
        QHttpServerResponse reply("text/javascript; charset=utf-8",
                                  resource(QStringLiteral("call-room.js")));
        reply.addHeader("X-Content-Type-Options", "nosniff");
        return reply;
    });
    routes.add(QStringLiteral("/web/call-room.css"), Method::Get, [](const auto&) {
        QHttpServerResponse reply("text/css; charset=utf-8",
                                  resource(QStringLiteral("call-room.css")));
        reply.addHeader("X-Content-Type-Options", "nosniff");
        return reply;
    });

    routes.add(QStringLiteral("/web/call-state.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.fromToken(cookie(request, "auth_token"));
        const qint64 id = Query(request).integer(QStringLiteral("call_id"));
        CallBook book(db);
        // call() reports the stored status, so without this a page asking again and again could
        // see a call ring past its minute.
        book.expireRinging();
        const QJsonObject call = book.call(id, session.userId);
        return okReply({{QStringLiteral("status"), call.value(QStringLiteral("status"))}});
    });

    // policy is copied because it is a local of addRoutes(), which has returned by the time a
    // request comes; m_seats is reached through this, so the page object must live as long as the
    // routes.
    routes.add(QStringLiteral("/web/call-room.php"), Method::Get, [&, policy](const auto& request) {
        const Query query(request);
        static const QRegularExpression languagePattern(
            QStringLiteral("^[a-z]{2,3}(-[A-Za-z0-9]{2,8})?$"));
        QString language = query.text(QStringLiteral("lang"));
        // "en" and "pt-BR" pass, while "EN" and "english" fall back to "en".
        if (!languagePattern.match(language).hasMatch())
            language = QStringLiteral("en");

        Session session;
        try {
            session = sessions.fromToken(cookie(request, "auth_token"));
        } catch (const HttpError&) {
            return notice(policy, language, QStringLiteral("Sign in to Nerio to join this call."),
                          401);
        }

        CallBook book(db);
        const QString kind = query.text(QStringLiteral("kind")) == QLatin1String("video")
                                 ? QStringLiteral("video")
                                 : QStringLiteral("audio");
        qint64 conversation = 0;
        qint64 callId = 0;
        // Only a fallback from the request: it stays when no name is found in the database below.
        QString peerName = visibleText(query.text(QStringLiteral("peer_name")).left(100));
        std::optional<QString> caller;
        QString state;
        // A page without call_id is for a call that does not exist yet. No row is inserted here,
        // so callId stays 0 and the page carries 0 as its call id.
        const bool outgoing = !query.has(QStringLiteral("call_id"));
        try {
            if (outgoing) {
                conversation = query.integer(QStringLiteral("conversation_id"));
                people.requireMember(conversation, session.userId);
                // The call that the page is about to start must have room.
                book.makeRoom(session.userId, m_seats);
                state = QStringLiteral("Calling…");
            } else {
                callId = query.integer(QStringLiteral("call_id"));
                // Opening a ringing call answers it; a call that someone else answered is
                // not this member's to join.
                book.answer(callId, session.userId, m_seats);
                // Read after answer(), so the status is the new one. For the first member to open
                // a ringing call it is "active" and maySignal() agrees; for a second member it is
                // "active" too, but answered_by names the first, and the check below gives 404.
                // The caller's own ringing call stays "ringing".
                const QJsonObject call = book.call(callId, session.userId);
                conversation = call.value(QStringLiteral("conversation_id")).toInteger();
                const QString status = call.value(QStringLiteral("status")).toString();
                const bool live =
                    status == QLatin1String("active") || status == QLatin1String("ringing");
                // Asked only of live calls: maySignal() is false for a finished one, which should
                // still show that it has ended.
                if (live && !book.maySignal(callId, session.userId))
                    throw HttpError(404, QStringLiteral("Call not found"));
                const QString type =
                    db.value(QStringLiteral("SELECT type FROM conversations WHERE id = ?"),
                             {conversation})
                        .toString();
                // caller stays unset for a direct conversation and for the viewer's own call,
                // which sends the naming below to listedName().
                if (call.value(QStringLiteral("caller_id")).toInteger() != session.userId &&
                    type != QLatin1String("direct"))
                    caller =
                        visibleText(call.value(QStringLiteral("caller_display_name")).toString());
                state = status == QLatin1String("active") ? QStringLiteral("Connecting…")
                        : status == QLatin1String("ringing")
                            ? QStringLiteral("Ringing…")
                            : QStringLiteral("This call has ended.");
            }
            // Named as the conversation list names it; in a group, the member who calls.
            const QString listed = caller ? *caller : listedName(db, conversation, session.userId);
            if (!listed.isEmpty())
                peerName = listed;
        } catch (const HttpError& error) {
            // The 409 from makeRoom() tells the user what to do, so its text is shown. Other
            // refusals share one text and status, and the page does not reveal whether the call
            // exists.
            if (error.status() == 409)
                return notice(policy, language, error.text(), 409);
            return notice(policy, language, QStringLiteral("This call is not available."), 404);
        }

        // Only pictures of this server are shown.
        QString avatar = query.text(QStringLiteral("peer_avatar"));
        // The slash after the public address is part of the prefix, so a longer host name that
        // merely begins the same does not match.
        if (!avatar.startsWith(people.publicUrl() + QStringLiteral("/avatars/")))
            avatar.clear();
        const QString picture = avatar.isEmpty()
                                    ? QString()
                                    : QStringLiteral("<img class=\"avatar\" alt=\"\" src=\"%1\">\n")
                                          .arg(escaped(avatar));
        const QString kindText = kind == QLatin1String("video") ? QStringLiteral("Video call")
                                                                : QStringLiteral("Audio call");

        // The three numbers fill %1 to %3 one after the other, which is harmless as digits bring
        // in no new markers. The five texts go in by one arg() call: a peer named "50%7" keeps
        // that name, where chained calls would put the kind text into it.
        const QString body =
            QStringLiteral("<body data-conversation-id=\"%1\" data-call-id=\"%2\" "
                           "data-outgoing=\"%3\" data-kind=\"%4\">\n<main>\n%5"
                           "<h1 id=\"peer\" dir=\"auto\">%6</h1>\n<p class=\"kind\">%7</p>\n"
                           "<p id=\"state\" class=\"state\">%8</p>\n"
                           "<p id=\"notice\" class=\"state\" hidden></p>\n"
                           "<div class=\"media\"><video id=\"remote\" autoplay playsinline>"
                           "</video>\n<video id=\"local\" autoplay playsinline muted></video>"
                           "</div>\n"
                           "<button id=\"hangup\" type=\"button\">Hang up</button>\n"
                           "</main>\n<script src=\"/web/call-room.js\"></script>\n</body>\n")
                .arg(conversation)
                .arg(callId)
                .arg(outgoing ? 1 : 0)
                .arg(escaped(kind), picture, escaped(peerName), escaped(kindText), escaped(state));
        return page(policy, document(language, body));
    });
}

} // namespace nerio::devserver
