/*
 * Moves file bytes between client and server: multipart uploads of attachments, voice notes and
 * avatars, and the download of a stored file. Each upload builds its body with MultipartForm,
 * passes it to postMultipart() and turns the returned UploadReply into a Row, an address or an
 * error. A download has its address checked first and then collects the bytes under a size limit
 * as they arrive. Both ways read the token and device identifier when the request is built, and
 * neither consults the retry gate.
 */
#include "api.h"

#include "services/api_internal.h"
#include "services/errors.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <QCoroNetworkReply>

namespace nerio {

namespace {

// One file part after any number of plain fields, as multipart/form-data.
class MultipartForm {
public:
    // The file's bytes go into the body unescaped, so the boundary must not occur in them; a
    // random UUID makes that practically impossible.
    MultipartForm()
        : m_boundary(QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper()) {}

    const QByteArray& boundary() const { return m_boundary; }

    // Name and value are written as they are, so they must hold no quotes or line breaks that
    // would break the part. The callers pass constants, decimal numbers and types from
    // attachmentType().
    void addField(const QByteArray& name, const QByteArray& value) {
        m_body += "--" + m_boundary + "\r\n";
        m_body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        m_body += value + "\r\n";
    }

    // The finished body: the file part, then the closing boundary.
    QByteArray finish(const QByteArray& name, const QString& filename, const QByteArray& type,
                      const QByteArray& bytes) && {
        m_body += "--" + m_boundary + "\r\n";
        m_body += "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                  filename.toUtf8() + "\"\r\n";
        m_body += "Content-Type: " + type + "\r\n\r\n";
        m_body += bytes;
        // The line break before the closing boundary belongs to the boundary and not to the file,
        // so the bytes arrive unchanged.
        m_body += "\r\n--" + m_boundary + "--\r\n";
        // Moves the body out, which leaves the form spent; the && on the method makes callers show
        // this with std::move.
        return std::move(m_body);
    }

private:
    QByteArray m_boundary;
    QByteArray m_body;
};

// A header value that is sent even when empty (a null value would drop the header).
QByteArray headerValue(const QString& text) {
    const QByteArray value = text.toUtf8();
    return value.isNull() ? QByteArray("") : value;
}

// A file name that cannot end its quoted parameter or start a header line of its own.
QString safeFilename(QString name) {
    // Each character is replaced by one other, so a"b.png goes out as a_b.png.
    name.replace(QLatin1Char('"'), QLatin1Char('_'));
    name.replace(QLatin1Char('\r'), QLatin1Char('_'));
    name.replace(QLatin1Char('\n'), QLatin1Char('_'));
    return name;
}

// The reply's "error" when it is a text (even an empty one), else `fallback`.
QString uploadFailure(const QJsonObject& envelope, const QString& fallback) {
    // Unlike the JSON calls, uploads do not look at a "message" text.
    const QJsonValue error = envelope.value(QStringLiteral("error"));
    return error.isString() ? error.toString() : fallback;
}

// Expects a status other than 200. One without a text of its own, such as 500, is named by number.
QString downloadFailure(int status) {
    switch (status) {
    case 401:
        return QStringLiteral("Your session has expired. Sign in again to download this file.");
    case 403:
    case 404:
        return QStringLiteral("File not found or access is no longer available.");
    case 409:
        return QStringLiteral("The stored file is incomplete. Ask the sender to send it again.");
    case 410:
        return QStringLiteral(
            "This file is no longer stored on the server. Ask the sender to send it again.");
    case 429:
        return QStringLiteral("Too many downloads. Wait a moment and retry.");
    case 503:
        return QStringLiteral("File storage is temporarily unavailable. Retry later.");
    default:
        return QStringLiteral("File download failed (HTTP ") + QString::number(status) +
               QLatin1Char(')');
    }
}

// The address a download may fetch: `address` resolved against `base`, when it is
// https://<base's host>[:443]/api/file.php with no user part; else nothing.
std::optional<QUrl> trustedDownloadUrl(const QUrl& base, const QString& address) {
    const QUrl reference(address, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    // A relative address takes scheme, host and port from the base, while an absolute one keeps
    // its own and must pass the comparison below. The request will carry the bearer token, so this
    // check decides where the token may go. A port of -1 means that the address names none. With a
    // base on port 8443, a relative address inherits that port and is refused.
    const QUrl url = base.resolved(reference);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host() != base.host() ||
        (url.port() != -1 && url.port() != 443) ||
        url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) ||
        url.path() != QLatin1String(endpoints::fileDownloadPath))
        return std::nullopt;
    return url;
}

} // namespace

// The parts of an upload's reply that the operations read.
struct API::UploadReply {
    bool succeeded = false; // an HTTP reply with a 2xx status and "ok" true
    QJsonObject envelope;   // empty when the body is not a JSON object
};

QString attachmentType(const QString& filename) {
    static const QHash<QString, QString> types{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/jpeg")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
    };
    // Only the part after the last dot counts, in any case: "Photo.JPG" gives image/jpeg, while
    // "notes.tar.gz" is looked up as "gz" and gets the general type.
    return types.value(QFileInfo(filename).suffix().toLower(),
                       QStringLiteral("application/octet-stream"));
}

// Sends a finished form and reports a refusal in the result instead of throwing, so that each
// operation can choose its own failure text; a transport failure does throw. The arguments are
// taken by value because the coroutine's frame has to own them across the wait.
QCoro::Task<API::UploadReply> API::postMultipart(QString path, QByteArray boundary,
                                                 QByteArray body) {
    QNetworkRequest request(endpointUrl(path));
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("X-NR-Device", headerValue(m_deviceID));
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);

    const detail::ReplyPtr reply(network().post(request, body));
    co_await reply.get();

    if (isTransportFailure(*reply))
        throw PlatformError(transportFailureText(*reply));
    const std::optional<int> status = detail::httpStatus(*reply);
    UploadReply result;
    // An unreadable body becomes an empty object, in which every later lookup finds nothing, so
    // "ok" then counts as not true.
    result.envelope = detail::parseEnvelope(reply->readAll()).value_or(QJsonObject());
    // Both signs are needed: a 200 with "ok" false is a failure, and so is a 500 with "ok" true.
    result.succeeded = status && *status >= 200 && *status <= 299 &&
                       detail::okIsTrue(result.envelope.value(QStringLiteral("ok")));
    co_return result;
}

QCoro::Task<Row> API::upload(QByteArray bytes, QString filename, qint64 conversation) {
    MultipartForm form;
    form.addField("conversation_id", QByteArray::number(conversation));
    form.addField("client_encrypted", "1");
    // The type derived from the name travels in this field, while the file part itself is declared
    // as application/octet-stream.
    form.addField("mime_type", attachmentType(filename).toUtf8());
    // The request's header must name the same boundary as the body, so it is copied before the
    // form is given up.
    const QByteArray boundary = form.boundary();
    QByteArray body =
        std::move(form).finish("file", safeFilename(filename), "application/octet-stream", bytes);

    const UploadReply reply = co_await postMultipart(
        QString::fromLatin1(endpoints::filesUploadPath), boundary, std::move(body));
    // A successful reply without a "file" object still ends in the error below, since there is no
    // record to return.
    const QJsonValue file = reply.envelope.value(QStringLiteral("file"));
    if (reply.succeeded && file.isObject())
        co_return Row(file.toObject());
    throw AppError(uploadFailure(reply.envelope, QStringLiteral("File upload failed")));
}

QCoro::Task<Row> API::uploadVoice(QByteArray bytes, qint64 conversation) {
    // Both limits are inclusive and are checked before anything is sent: 800 bytes pass and 799 do
    // not.
    if (bytes.size() < voiceMinimum)
        throw AppError(QStringLiteral("Hold a little longer to send a voice message"));
    if (bytes.size() > voiceMaximum)
        throw AppError(QStringLiteral("Voice message is too long"));

    MultipartForm form;
    form.addField("conversation_id", QByteArray::number(conversation));
    form.addField("client_encrypted", "1");
    // This field sets the form apart from that of upload(), which posts to the same endpoint; the
    // type and the file name are fixed here too.
    form.addField("voice", "1");
    form.addField("mime_type", "audio/mp4");
    const QByteArray boundary = form.boundary();
    QByteArray body = std::move(form).finish("file", QStringLiteral("nrvoice-note.m4a"),
                                             "application/octet-stream", bytes);

    const UploadReply reply = co_await postMultipart(
        QString::fromLatin1(endpoints::filesUploadPath), boundary, std::move(body));
    const QJsonValue file = reply.envelope.value(QStringLiteral("file"));
    if (reply.succeeded && file.isObject())
        co_return Row(file.toObject());
    throw AppError(uploadFailure(reply.envelope, QStringLiteral("Voice upload failed")));
}

namespace {

// The picture address of a successful avatar upload, else the failure to throw.
QString avatarResult(bool succeeded, const QJsonObject& envelope, const QString& fallback) {
    if (succeeded) {
        const QJsonValue address = envelope.value(QStringLiteral("avatar_url"));
        // Success without a usable address is still a failure, and it gets the fallback text
        // because the server reported no error of its own.
        if (address.isString() && !address.toString().isEmpty())
            return address.toString();
        throw AppError(fallback);
    }
    throw AppError(uploadFailure(envelope, fallback));
}

} // namespace

// The picture is the form's only part. `mime` goes into that part's header unaltered, so it must
// be a plain content type without line breaks.
QCoro::Task<QString> API::uploadAvatar(QByteArray bytes, QString filename, QString mime) {
    MultipartForm form;
    const QByteArray boundary = form.boundary();
    QByteArray body =
        std::move(form).finish("avatar", safeFilename(filename), mime.toUtf8(), bytes);

    const UploadReply reply = co_await postMultipart(
        QString::fromLatin1(endpoints::avatarUploadPath), boundary, std::move(body));
    co_return avatarResult(reply.succeeded, reply.envelope,
                           QStringLiteral("Unable to read avatar"));
}

QCoro::Task<QString> API::uploadConversationAvatar(QByteArray bytes, QString filename,
                                                   qint64 conversation, QString mime) {
    MultipartForm form;
    // Names the group whose picture changes; besides this field, the endpoint and the fallback
    // text, the steps are those of uploadAvatar().
    form.addField("conversation_id", QByteArray::number(conversation));
    const QByteArray boundary = form.boundary();
    QByteArray body =
        std::move(form).finish("avatar", safeFilename(filename), mime.toUtf8(), bytes);

    const UploadReply reply = co_await postMultipart(
        QString::fromLatin1(endpoints::conversationAvatarUploadPath), boundary, std::move(body));
    co_return avatarResult(reply.succeeded, reply.envelope,
                           QStringLiteral("Unable to read group avatar"));
}

QCoro::Task<QByteArray> API::downloadFile(Row file) {
    const qint64 id = file.id();
    // Refuses zero and negative identifiers before a request is made.
    if (id < 1)
        throw AppError(QStringLiteral("Invalid attachment identifier"));
    // Builds a server-relative address, so identifier 42 ends in "?id=42", and passes it through
    // the same address check as any other download.
    co_return co_await download(QString::fromLatin1(endpoints::fileDownloadPath) +
                                QStringLiteral("?id=") + QString::number(id));
}

QCoro::Task<QByteArray> API::download(QString address) {
    const std::optional<QUrl> url = trustedDownloadUrl(m_base, address);
    if (!url)
        throw AppError(QStringLiteral("Untrusted file download URL"));

    QNetworkRequest request(*url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("X-NR-Device", headerValue(m_deviceID));

    const detail::ReplyPtr reply(network().get(request));

    // Bytes are taken as they arrive, so an oversized body is cut off at the limit rather than
    // held whole. A refusal is settled by its status alone, so its body is dropped unread.
    enum class Stop { No, TooLarge, Refused };
    Stop stop = Stop::No;
    QByteArray received;
    const auto accept = [&stop, &received](const QByteArray& chunk) {
        // Tested before the chunk is added, so `received` never grows past the limit. With
        // 27,262,000 bytes held, a chunk of 976 still fits and one of 977 stops the transfer.
        if (received.size() + chunk.size() > downloadLimit) {
            stop = Stop::TooLarge;
            return false;
        }
        received += chunk;
        return true;
    };
    // Declared after the variables that the slot captures by reference, so it is destroyed before
    // them and no late signal can touch them.
    const QObject receiver; // ends the connection with this frame
    QNetworkReply* const source = reply.get();
    QObject::connect(source, &QNetworkReply::readyRead, &receiver, [source, &stop, &accept] {
        // The status is known by the time body data arrives, so the first chunk already settles
        // whether the body is wanted.
        if (stop == Stop::No && detail::httpStatus(*source) != 200)
            stop = Stop::Refused;
        // Once stopped, arriving data is discarded so that it does not pile up in the reply. On
        // overflow, accept() has set `stop` before abort() ends the transfer, so the code after
        // the wait knows why it ended.
        if (stop != Stop::No)
            source->skip(source->bytesAvailable());
        else if (!accept(source->readAll()))
            source->abort();
    });
    co_await source;
    // Takes what is still buffered when the reply finishes. The status is tested again because the
    // slot may not have run at all, as with an empty body.
    if (stop == Stop::No && detail::httpStatus(*reply) == 200 && !isTransportFailure(*reply))
        accept(reply->readAll());

    // Comes first because abort() leaves an error on the reply, which could otherwise pass for a
    // transport failure.
    if (stop == Stop::TooLarge)
        throw AppError(QStringLiteral("File exceeds the 25 MB preview limit"));
    // After a refusal the status is already known, so it is reported even if the connection broke
    // while the body was being dropped.
    if (stop != Stop::Refused && isTransportFailure(*reply))
        throw PlatformError(transportFailureText(*reply));
    const std::optional<int> status = detail::httpStatus(*reply);
    if (!status)
        throw AppError(QStringLiteral("File download failed"));
    // Only 200 counts as success here, so another 2xx status such as 206 is an error as well. An
    // empty body with status 200 returns an empty array.
    if (*status != 200)
        throw APIError(*status, downloadFailure(*status));
    co_return received;
}

} // namespace nerio
