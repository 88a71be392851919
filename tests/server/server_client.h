#pragma once

#include "tests/support/dev_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrlQuery>

namespace nerio::test {

// One finished exchange with the development server.
struct ServerReply {
    int status = 0; // HTTP status; 0 when the transfer itself failed
    QByteArray body;
    QJsonObject json; // the body when it is a JSON object
    QList<QNetworkReply::RawHeaderPair> headers;
    QString transportError;

    QByteArray header(const QByteArray& name) const;
    bool ok() const { return status == 200 && json.value(QStringLiteral("ok")).toBool(); }
    QString error() const { return json.value(QStringLiteral("error")).toString(); }
};

// A plain client of the development server over verified TLS, speaking as the Nerio client
// does: bearer token, device header, JSON bodies, the multipart uploads.
class ServerClient {
public:
    explicit ServerClient(const DevServer& server);

    const DevServer& server() const { return m_server; }

    QString token;
    QString device;

    ServerReply get(const QString& endpoint, const QUrlQuery& query = {});
    ServerReply post(const QString& endpoint, const QJsonObject& body);
    // A request with any path, method and body, with the client's credentials.
    ServerReply send(const QString& path, const QByteArray& method, const QByteArray& body = {},
                     const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // A multipart/form-data upload: the fields in order, then one file part.
    ServerReply upload(const QString& endpoint, const QList<std::pair<QString, QString>>& fields,
                       const QString& partName, const QString& fileName,
                       const QByteArray& contentType, const QByteArray& bytes);
    ServerReply download(qint64 fileId);

private:
    ServerReply exchange(QNetworkRequest request, const QByteArray& method, const QByteArray& body);

    const DevServer& m_server;
    QNetworkAccessManager m_manager;
};

// A fresh P-256 public key, standard base64 of its 65-byte uncompressed point.
QString newPublicKey();

// A registered account, signed in on one device whose key is registered.
struct TestAccount {
    qint64 id = 0;
    QString username;
    QString token;
    QString device;
    QString devicePublicKey;
};

// Registers the account and its first device through the client (which is left signed in).
TestAccount registerAccount(ServerClient& client, const QString& username,
                            const QString& password = QStringLiteral("correct horse"));
// Signs the client in as the account on a further device and registers that device.
TestAccount addDevice(ServerClient& client, const QString& username,
                      const QString& password = QStringLiteral("correct horse"));

// The accounts most server tests start from, on a server of their own: Ann and Bob, who share
// a direct conversation, and Carol, who is in none of theirs, each signed in on a client.
struct ServerCast {
    explicit ServerCast(const QString& address)
        : server(address) {}

    // Starts the server with the arguments, registers the three and makes the direct
    // conversation. Gives the reason when that fails, else an empty text.
    QString setUp(const QStringList& arguments = {});

    DevServer server;
    ServerClient annClient{server};
    ServerClient bobClient{server};
    ServerClient carolClient{server};
    TestAccount ann;
    TestAccount bob;
    TestAccount carol;
    qint64 direct = 0;
};

// The row whose "id" is `id` in a list the server gave, or an empty object.
QJsonObject rowWithId(const QJsonArray& rows, qint64 id);

// Creates a conversation as the client's account: its id, or 0 when the server refused.
qint64 createConversation(ServerClient& client, const QString& type, const QList<qint64>& memberIds,
                          const QString& title = {});

// The conversation's row in the client's conversation list, or an empty object.
QJsonObject conversationRow(ServerClient& client, qint64 id);

} // namespace nerio::test
