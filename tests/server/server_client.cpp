/*
 * Turns calls on the development server's API into blocking HTTP exchanges, and builds signed-in
 * accounts and conversations on top of them. Every request ends in exchange(), which adds the
 * client's current token and device and runs an event loop until the reply is finished. The
 * account helpers clear those credentials, obtain a new token, then register a device with it, so
 * a client speaks for the account it signed in last. Refusals come back as a ServerReply from the
 * client's methods, but the account helpers throw.
 */
#include "tests/server/server_client.h"

#include "services/openssl_handles.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUuid>

#include <openssl/core_names.h>

#include <memory>
#include <stdexcept>

namespace nerio::test {

// Header names match in any letter case and the first match wins. An absent header and one with an
// empty value both give an empty result.
QByteArray ServerReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Only a reference is kept, so the server must outlive the client. ServerCast ensures this by
// declaring its server before the clients.
ServerClient::ServerClient(const DevServer& server)
    : m_server(server) {
}

ServerReply ServerClient::get(const QString& endpoint, const QUrlQuery& query) {
    QUrl url = m_server.baseUrl();
    url.setPath(QStringLiteral("/api/") + endpoint + QStringLiteral(".php"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    return exchange(request, "GET", {});
}

ServerReply ServerClient::post(const QString& endpoint, const QJsonObject& body) {
    return send(QStringLiteral("/api/") + endpoint + QStringLiteral(".php"), "POST",
                QJsonDocument(body).toJson(QJsonDocument::Compact),
                {{"Content-Type", "application/json"}});
}

ServerReply ServerClient::send(const QString& path, const QByteArray& method,
                               const QByteArray& body,
                               const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QUrl url = m_server.baseUrl();
    // For "/api/file.php?id=7" the mark is at 13, giving the path "/api/file.php" and the query
    // "id=7". Without a mark the index is -1, for which left() returns the whole path.
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    url.setPath(path.left(question));
    if (question >= 0)
        url.setQuery(path.mid(question + 1));
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return exchange(request, method, body);
}

ServerReply ServerClient::upload(const QString& endpoint,
                                 const QList<std::pair<QString, QString>>& fields,
                                 const QString& partName, const QString& fileName,
                                 const QByteArray& contentType, const QByteArray& bytes) {
    // A fresh UUID for each upload makes it very unlikely that the file's own bytes contain the
    // boundary.
    const QByteArray boundary =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
    QByteArray body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() +
                "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + partName.toUtf8() +
            "\"; filename=\"" + fileName.toUtf8() + "\"\r\nContent-Type: " + contentType +
            "\r\n\r\n" + bytes;
    // The line break before the closing boundary belongs to the delimiter, so it adds nothing to
    // the file's bytes.
    body += "\r\n--" + boundary + "--\r\n";
    return send(QStringLiteral("/api/") + endpoint + QStringLiteral(".php"), "POST", body,
                {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

ServerReply ServerClient::download(qint64 fileId) {
    return send(QStringLiteral("/api/file.php?id=") + QString::number(fileId), "GET");
}

ServerReply ServerClient::exchange(QNetworkRequest request, const QByteArray& method,
                                   const QByteArray& body) {
    request.setSslConfiguration(m_server.sslConfiguration());
    // A redirect is handed back with its own status and headers instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // These come after the caller's headers and replace any of the same name. An empty token or
    // device sends no header at all, which is how a request goes out signed out.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (!device.isEmpty())
        request.setRawHeader("X-NR-Device", device.toUtf8());
    std::unique_ptr<QNetworkReply> reply(m_manager.sendCustomRequest(request, method, body));
    QEventLoop loop;
    // Connecting after the request was sent misses nothing, because finished is delivered through
    // the event loop that starts below. The loop sets no time limit of its own.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    ServerReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // Without an HTTP response the status attribute is missing and reads as 0. A 401 or 500 is a
    // completed exchange and leaves transportError empty.
    if (result.status == 0)
        result.transportError = reply->errorString();
    // A body that is not a JSON object leaves json empty, so ok() is false even with status 200.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    if (document.isObject())
        result.json = document.object();
    return result;
}

QString newPublicKey() {
    const openssl::Pkey key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("EC key generation failed");
    // An uncompressed P-256 point is one format byte and two 32-byte coordinates: 1 + 32 + 32 =
    // 65. The length check below rejects any other encoding.
    QByteArray point(65, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char*>(point.data()),
                                        static_cast<size_t>(point.size()), &length) != 1 ||
        length != 65)
        throw std::runtime_error("EC public key export failed");
    return QString::fromLatin1(point.toBase64());
}

namespace {

// Shared second half of registering and logging in: takes the reply that carries the token and
// gives the client a new device with its own key.
TestAccount finish(ServerClient& client, const ServerReply& reply, const QString& username) {
    if (!reply.ok())
        throw std::runtime_error("sign-in failed: " + reply.body.toStdString());
    TestAccount account;
    account.id =
        reply.json.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInteger();
    account.username = username;
    account.token = reply.json.value(QStringLiteral("token")).toString();
    account.device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    account.devicePublicKey = newPublicKey();
    // Both must be set before the next post, since exchange() reads them to build the headers of
    // the device registration.
    client.token = account.token;
    client.device = account.device;
    const ServerReply registered =
        client.post(QStringLiteral("devices_register"),
                    {{QStringLiteral("device_uid"), account.device},
                     {QStringLiteral("public_key"), account.devicePublicKey},
                     {QStringLiteral("label"), QStringLiteral("Nerio for Mac")}});
    if (!registered.ok())
        throw std::runtime_error("device registration failed: " + registered.body.toStdString());
    return account;
}

} // namespace

TestAccount registerAccount(ServerClient& client, const QString& username,
                            const QString& password) {
    // Credentials of an earlier account must not travel with the request that creates this one.
    client.token.clear();
    client.device.clear();
    // The key sent here is separate from the device key, which finish() generates and returns in
    // the account.
    const ServerReply reply = client.post(QStringLiteral("register"),
                                          {{QStringLiteral("username"), username},
                                           {QStringLiteral("password"), password},
                                           {QStringLiteral("public_key"), newPublicKey()},
                                           {QStringLiteral("display_name"), username.toUpper()}});
    return finish(client, reply, username);
}

// Every call makes a new device identifier and key. A TestAccount from an earlier sign-in keeps
// its own values, while the client itself switches to the new ones.
TestAccount addDevice(ServerClient& client, const QString& username, const QString& password) {
    client.token.clear();
    client.device.clear();
    const ServerReply reply =
        client.post(QStringLiteral("login"), {{QStringLiteral("username"), username},
                                              {QStringLiteral("password"), password}});
    return finish(client, reply, username);
}

QJsonObject rowWithId(const QJsonArray& rows, qint64 id) {
    // An id that is missing or not a number reads as 0, so look up only nonzero ids.
    for (const QJsonValue& row : rows) {
        if (row.toObject().value(QStringLiteral("id")).toInteger() == id)
            return row.toObject();
    }
    return {};
}

qint64 createConversation(ServerClient& client, const QString& type, const QList<qint64>& memberIds,
                          const QString& title) {
    QJsonArray members;
    for (const qint64 id : memberIds)
        members.append(id);
    const ServerReply reply = client.post(QStringLiteral("conversations_create"),
                                          {{QStringLiteral("type"), type},
                                           {QStringLiteral("title"), title},
                                           {QStringLiteral("member_ids"), members}});
    // A successful reply without a conversation_id also gives 0, so callers need to test only for
    // a positive id.
    return reply.ok() ? reply.json.value(QStringLiteral("conversation_id")).toInteger() : 0;
}

QJsonObject conversationRow(ServerClient& client, qint64 id) {
    return rowWithId(client.get(QStringLiteral("conversations_list"))
                         .json.value(QStringLiteral("conversations"))
                         .toArray(),
                     id);
}

QString ServerCast::setUp(const QStringList& arguments) {
    if (!server.start(arguments))
        return server.errorString();
    // The accounts come before the conversation because it needs Ann's client signed in and Bob's
    // id. Each has a separate client, so signing one in leaves the others' credentials alone.
    ann = registerAccount(annClient, QStringLiteral("ann"));
    bob = registerAccount(bobClient, QStringLiteral("bob"));
    carol = registerAccount(carolClient, QStringLiteral("carol"));
    direct = createConversation(annClient, QStringLiteral("direct"), {bob.id});
    if (direct <= 0)
        return QStringLiteral("The direct conversation was not made");
    return {};
}

} // namespace nerio::test
