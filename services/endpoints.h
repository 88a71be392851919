#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Every server endpoint the client calls, with its request keys. Store code builds its calls
// here, so a key cannot be misspelt and an integer always goes out as a JSON number (in a
// body) or as decimal text (in a query).
namespace nerio::endpoints {

// Query items of a GET, by name.
using Query = QMap<QString, QString>;

// One JSON call: the endpoint name (api/<name>.php), and either a query (GET) or a body (POST).
struct Call {
    QString name;
    Query query;
    std::optional<QJsonObject> body;
};

enum class ConversationType { Direct, Group };
enum class CallKind { Audio, Video };

// Where a page of "messages_list" starts.
struct MessagesAnchor {
    enum class Direction { Latest, Before, After };
    Direction direction = Direction::Latest;
    qint64 messageId = 0;

    // The newest page (neither "before_id" nor "after_id").
    static MessagesAnchor latest() { return {}; }
    // Messages older than `id` ("before_id").
    static MessagesAnchor before(qint64 id) { return {Direction::Before, id}; }
    // Messages newer than `id` ("after_id").
    static MessagesAnchor after(qint64 id) { return {Direction::After, id}; }
};

// The device label sent when a device registers.
inline constexpr char deviceLabel[] = "Nerio for Linux";

// Paths of the upload and download endpoints, relative to the server base.
inline constexpr char filesUploadPath[] = "api/files_upload.php";
inline constexpr char avatarUploadPath[] = "api/avatar_upload.php";
inline constexpr char conversationAvatarUploadPath[] = "api/conversation_avatar_upload.php";
inline constexpr char fileDownloadPath[] = "/api/file.php";

// Session
Call me();
Call login(const QString& username, const QString& password);
// "display_name" is sent trimmed of surrounding whitespace and newlines.
Call registerAccount(const QString& username, const QString& password, const QString& publicKey,
                     const QString& displayName);
Call devicesRegister(const QString& deviceUid, const QString& publicKey);
Call logout();
Call presence(const QString& clientId, qint64 sequence, bool active);

// Conversations and messages
Call conversationsList();
Call conversationMembers(qint64 conversationId);
Call conversationsCreate(ConversationType type, const QString& title,
                         const QList<qint64>& memberIds);
Call messagesList(qint64 conversationId, qint64 deletionCursor,
                  MessagesAnchor anchor = MessagesAnchor::latest());
Call messagesReceipt(qint64 conversationId, qint64 lastReadMessageId);
// `encrypted` holds the sealed message's "ciphertext", "nonce" and "keys"; its "attachments"
// are replaced by `attachmentIds`.
Call messagesSend(const QJsonObject& encrypted, qint64 conversationId,
                  const QList<qint64>& attachmentIds, const QString& clientMessageId);
// Sends a body stored by an earlier messagesSend() again, unchanged.
Call messagesResend(const QJsonObject& storedBody);
Call messagesDelete(qint64 messageId);

// Contacts, calls, profile, media, devices
Call usersSearch(const QString& text);
Call callsIncoming();
Call callsHistory();
Call callsDecline(qint64 callId);
Call callsStart(qint64 conversationId, CallKind kind);
Call callsEnd(qint64 callId);
Call profileUpdate(const QString& displayName, const QString& username, const QString& bio);
Call myMedia();
Call devicesList();
Call devicesRevoke(const QString& deviceUid);

} // namespace nerio::endpoints
