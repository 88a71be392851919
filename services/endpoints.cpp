/*
 * Turns typed arguments into Call values that name an endpoint and carry its keys; nothing here
 * sends a request or keeps state. The public functions go through get() or post(), and the
 * presence of a body is what tells the two kinds apart. Integers are written as decimal text for a
 * query but stay JSON numbers in a body. Arguments are not checked for range or emptiness here, so
 * that is left to the callers.
 */
#include "endpoints.h"

#include <QJsonArray>

namespace nerio::endpoints {

namespace {

// Leaves `body` as std::nullopt, which marks the call as a GET even when the query is empty too.
Call get(const char* name, Query query = {}) {
    return {QString::fromLatin1(name), std::move(query), std::nullopt};
}

// Sets `body` even for an empty object, so a POST without parameters is still told from a GET.
Call post(const char* name, QJsonObject body) {
    return {QString::fromLatin1(name), {}, std::move(body)};
}

// QString::number() ignores the locale, so 12345 becomes "12345" without group separators, as a
// query needs.
QString decimal(qint64 value) {
    return QString::number(value);
}

// Keeps the order and any duplicates. An empty list gives an empty array, so the key is still
// sent.
QJsonArray integers(const QList<qint64>& values) {
    QJsonArray array;
    for (const qint64 value : values)
        array.append(value);
    return array;
}

} // namespace

Call me() {
    return get("me");
}

Call login(const QString& username, const QString& password) {
    return post("login",
                {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
}

// Only the display name is trimmed: "  Ann Lee " goes out as "Ann Lee", and one made of spaces
// alone as an empty string. The user name and the password go out exactly as given, since a space
// may be part of a password.
Call registerAccount(const QString& username, const QString& password, const QString& publicKey,
                     const QString& displayName) {
    return post("register", {{QStringLiteral("username"), username},
                             {QStringLiteral("password"), password},
                             {QStringLiteral("public_key"), publicKey},
                             {QStringLiteral("display_name"), displayName.trimmed()}});
}

Call devicesRegister(const QString& deviceUid, const QString& publicKey) {
    return post("devices_register", {{QStringLiteral("device_uid"), deviceUid},
                                     {QStringLiteral("public_key"), publicKey},
                                     {QStringLiteral("label"), QString::fromUtf8(deviceLabel)}});
}

// The empty object is needed: without a body the call would count as a GET.
Call logout() {
    return post("logout", QJsonObject());
}

Call presence(const QString& clientId, qint64 sequence, bool active) {
    return post("presence", {{QStringLiteral("client_id"), clientId},
                             {QStringLiteral("sequence"), sequence},
                             {QStringLiteral("active"), active}});
}

Call conversationsList() {
    return get("conversations_list");
}

Call conversationMembers(qint64 conversationId) {
    return get("conversation_members",
               {{QStringLiteral("conversation_id"), decimal(conversationId)}});
}

// The title is sent for both types, even when it is empty. Members go as a JSON array of numbers.
Call conversationsCreate(ConversationType type, const QString& title,
                         const QList<qint64>& memberIds) {
    const QString typeText =
        type == ConversationType::Group ? QStringLiteral("group") : QStringLiteral("direct");
    return post("conversations_create", {{QStringLiteral("type"), typeText},
                                         {QStringLiteral("title"), title},
                                         {QStringLiteral("member_ids"), integers(memberIds)}});
}

// Asks for one page of at most 200 messages, and the anchor adds at most one further item. For
// conversation 7, deletion cursor 0 and before(350), the query holds conversation_id=7, limit=200,
// deletion_cursor=0 and before_id=350.
Call messagesList(qint64 conversationId, qint64 deletionCursor, MessagesAnchor anchor) {
    Query query{{QStringLiteral("conversation_id"), decimal(conversationId)},
                {QStringLiteral("limit"), QStringLiteral("200")},
                {QStringLiteral("deletion_cursor"), decimal(deletionCursor)}};
    switch (anchor.direction) {
    // The newest page is asked for by leaving both keys out; `messageId` is not read in this case.
    case MessagesAnchor::Direction::Latest:
        break;
    case MessagesAnchor::Direction::Before:
        query.insert(QStringLiteral("before_id"), decimal(anchor.messageId));
        break;
    case MessagesAnchor::Direction::After:
        query.insert(QStringLiteral("after_id"), decimal(anchor.messageId));
        break;
    }
    return get("messages_list", std::move(query));
}

Call messagesReceipt(qint64 conversationId, qint64 lastReadMessageId) {
    return post("messages_receipt", {{QStringLiteral("conversation_id"), conversationId},
                                     {QStringLiteral("kind"), QStringLiteral("read")},
                                     {QStringLiteral("last_read_message_id"), lastReadMessageId}});
}

Call messagesSend(const QJsonObject& encrypted, qint64 conversationId,
                  const QList<qint64>& attachmentIds, const QString& clientMessageId) {
    // Works on a copy, so the caller's sealed message stays as it was and its other keys are
    // carried over.
    QJsonObject body = encrypted;
    // QJsonObject::insert() replaces a value already stored under the key, so these three
    // arguments win over whatever `encrypted` holds under the same names.
    body.insert(QStringLiteral("attachments"), integers(attachmentIds));
    body.insert(QStringLiteral("conversation_id"), conversationId);
    body.insert(QStringLiteral("client_message_id"), clientMessageId);
    return post("messages_send", std::move(body));
}

// The body goes out as stored, with the "client_message_id" that messagesSend() put into it, so
// both attempts carry the same id. Building a new body instead would lose that link.
Call messagesResend(const QJsonObject& storedBody) {
    return post("messages_send", storedBody);
}

Call messagesDelete(qint64 messageId) {
    return post("messages_delete", {{QStringLiteral("message_id"), messageId}});
}

Call usersSearch(const QString& text) {
    return get("users_search", {{QStringLiteral("q"), text}});
}

// The call functions share the endpoint "calls" and differ by "action": the two that read use a
// GET, while declining, starting and ending use a POST.
Call callsIncoming() {
    return get("calls", {{QStringLiteral("action"), QStringLiteral("incoming")}});
}

Call callsHistory() {
    return get("calls", {{QStringLiteral("action"), QStringLiteral("history")}});
}

Call callsDecline(qint64 callId) {
    return post("calls", {{QStringLiteral("action"), QStringLiteral("decline")},
                          {QStringLiteral("call_id"), callId}});
}

Call callsStart(qint64 conversationId, CallKind kind) {
    const QString kindText =
        kind == CallKind::Video ? QStringLiteral("video") : QStringLiteral("audio");
    return post("calls", {{QStringLiteral("action"), QStringLiteral("start")},
                          {QStringLiteral("conversation_id"), conversationId},
                          {QStringLiteral("kind"), kindText}});
}

Call callsEnd(qint64 callId) {
    return post("calls", {{QStringLiteral("action"), QStringLiteral("end")},
                          {QStringLiteral("call_id"), callId}});
}

// All three fields go out on each update, so a caller changing one must pass the current values of
// the others. Unlike registerAccount(), this does not trim the display name.
Call profileUpdate(const QString& displayName, const QString& username, const QString& bio) {
    return post("profile_update", {{QStringLiteral("display_name"), displayName},
                                   {QStringLiteral("username"), username},
                                   {QStringLiteral("bio"), bio}});
}

Call myMedia() {
    return get("my_media");
}

Call devicesList() {
    return get("devices_list");
}

Call devicesRevoke(const QString& deviceUid) {
    return post("devices_revoke", {{QStringLiteral("device_uid"), deviceUid}});
}

} // namespace nerio::endpoints
