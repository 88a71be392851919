#pragma once

#include "platform/clock.h"
#include "services/endpoints.h"
#include "services/network.h"
#include "services/row.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nerio {

// The client's connection to the messaging server: JSON calls behind a rate-limit gate,
// multipart uploads and the authenticated file download, over one network session.
//
// Everything runs on the thread that owns the object; several calls may be in flight at
// once. Destroying the object ends the transfers still running: their calls fail with
// PlatformError.
class API : public QObject {
    Q_OBJECT

public:
    // Attachments and downloads larger than this are refused.
    static constexpr qint64 downloadLimit = 27'262'976;
    static constexpr qint64 voiceMinimum = 800;
    static constexpr qint64 voiceMaximum = 2'097'152;

    // The server address fixed when the client is built: an https address of the server's
    // host with no path. Avatar addresses and contact links are resolved against it.
    static QUrl base();

    // `serverBase` is base() in the application; tests point it at their own server. `clock`
    // tells the gate the time and must outlive the object. Creating it does no input or output.
    explicit API(QUrl serverBase = base(), const Clock& clock = Clock::system(),
                 NetworkLimits limits = {}, QObject* parent = nullptr);
    ~API() override;

    const QUrl& serverBase() const noexcept { return m_base; }

    // Bearer token and device identifier; both start empty and are read afresh by every
    // request, so a change affects only requests built after it.
    const QString& token() const noexcept { return m_token; }
    void setToken(QString token) { m_token = std::move(token); }
    const QString& deviceID() const noexcept { return m_deviceID; }
    void setDeviceID(QString deviceID) { m_deviceID = std::move(deviceID); }

    // Sends one JSON call to api/<name>.php: a POST of `body` when there is one, else a GET
    // with `query`. Returns the reply's whole envelope when its status is 2xx and its "ok"
    // is true. Throws AppError while the rate-limit gate is closed or when the reply is not
    // HTTP, APIError for any other reply, PlatformError for a transport failure.
    QCoro::Task<Row> request(QString name, endpoints::Query query = {},
                             std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<Row> request(endpoints::Call call);

    // Multipart uploads. They ignore the rate-limit gate and report every failure as
    // AppError: the reply's "error" text or the operation's own.
    QCoro::Task<Row> upload(QByteArray bytes, QString filename, qint64 conversation);
    QCoro::Task<Row> uploadVoice(QByteArray bytes, qint64 conversation);
    QCoro::Task<QString> uploadAvatar(QByteArray bytes, QString filename, QString mime);
    QCoro::Task<QString> uploadConversationAvatar(QByteArray bytes, QString filename,
                                                  qint64 conversation, QString mime);

    // The stored bytes of a file record, by its "id".
    QCoro::Task<QByteArray> downloadFile(Row file);
    // Fetches a server-relative address such as /api/file.php?id=42, only when it resolves to
    // https://<the base's host>/api/file.php; at most downloadLimit bytes.
    QCoro::Task<QByteArray> download(QString address);

    // The instant before which JSON calls are refused; invalid while the gate never closed.
    QDateTime retryAfter() const { return m_retryAfter; }

private:
    struct UploadReply;

    QNetworkAccessManager& network();
    QUrl endpointUrl(const QString& path) const;
    void closeGate(const QNetworkReply& reply);
    QCoro::Task<UploadReply> postMultipart(QString path, QByteArray boundary, QByteArray body);

    QUrl m_base;
    QString m_token;
    QString m_deviceID;
    const Clock& m_clock;
    NetworkLimits m_limits;
    QDateTime m_retryAfter;
    QNetworkAccessManager* m_network = nullptr;
};

// The query of a JSON call as it goes on the wire: pairs sorted by name, names and values
// percent-encoded where a URL query does not allow a character, and also "&" and "=" in a
// name and "&" in a value; "=" in a value and "+" stay as they are.
QString encodeQuery(const endpoints::Query& query);

// Seconds from a Retry-After header, when it is a finite decimal number; else nothing.
std::optional<double> parseRetryAfter(const QByteArray& header);

// The content type of an attachment by its file name's extension.
QString attachmentType(const QString& filename);

} // namespace nerio
