/*
 * Stores and serves attachments and profile pictures. Attachments arrive already encrypted, are
 * tied to a conversation and can be fetched by its members; pictures are recognised by their
 * content and served by name without a session. Each upload reads its multipart form, checks it,
 * writes the bytes to FileStorage and then records the stored name in the database. The row is the
 * link to the bytes, so the order of storing, recording and removing matters throughout.
 */
#include "server/file_endpoints.h"

#include "server/database.h"
#include "server/file_storage.h"
#include "server/http.h"
#include "server/multipart.h"
#include "server/people.h"
#include "server/routes.h"
#include "server/sessions.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QRegularExpression>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

// The extra 64 KiB leave room for the multipart boundaries, part headers and small fields. A file
// slightly over its own limit therefore reaches the handler and gets the specific message instead
// of the general 413 from the route check.
constexpr qsizetype uploadBodyLimit = FileEndpoints::attachmentLimit + 64 * 1024;
constexpr qsizetype avatarBodyLimit = FileEndpoints::avatarLimit + 64 * 1024;
constexpr qsizetype maxFileName = 255;

MultipartForm readForm(const QHttpServerRequest& request) {
    std::optional<MultipartForm> form =
        MultipartForm::parse(header(request, "Content-Type"), request.body());
    if (!form)
        throw HttpError(400, QStringLiteral("Invalid multipart body"));
    // The form is moved out of the optional, which spares a copy of the uploaded bytes.
    return std::move(*form);
}

qint64 formInteger(const MultipartForm& form, const QString& name) {
    // A missing field is read as an empty string and goes through the same number check.
    const std::optional<qint64> number = parseDecimal(form.field(name).value_or(QString()));
    if (!number)
        throw HttpError(400, QStringLiteral("\"%1\" must be an integer").arg(name));
    return *number;
}

// The last path component, without control characters, at most 255 characters.
QString cleanFileName(QString name) {
    // Backslashes count as separators too, so "C:\docs\a.txt" becomes "a.txt". For a name without
    // a separator lastIndexOf() gives -1, and mid(0) keeps all of it.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QString clean;
    for (const QChar c : std::as_const(name)) {
        // The format category includes invisible marks such as the right-to-left override, which
        // can make a name display as something else.
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean.append(c);
    }
    clean = clean.trimmed().left(maxFileName);
    // Names that are empty or stand for a directory get a neutral one: "docs/" leaves nothing
    // after the slash and becomes "file".
    return clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")
               ? QStringLiteral("file")
               : clean;
}

// Accepts a bare type/subtype with up to 63 characters on each side, so " Image/PNG" becomes
// "image/png". Parameters do not match: "text/plain; charset=utf-8" falls back to
// application/octet-stream.
QString cleanMimeType(const QString& type) {
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9][a-z0-9!#$&^_.+-]{0,62}/[a-z0-9][a-z0-9!#$&^_.+-]{0,62}$"));
    const QString lower = type.trimmed().toLower();
    return pattern.match(lower).hasMatch() ? lower : QStringLiteral("application/octet-stream");
}

// The extension goes into the stored picture's name, and the MIME type into the reply that serves
// it.
struct ImageFormat {
    QString extension;
    QByteArray mimeType;
};

// The picture's format when it is one the server serves as an avatar; reads from the
// device's current position and leaves it there.
std::optional<ImageFormat> imageFormat(QIODevice& device) {
    QImageReader reader(&device);
    // canRead() is a quick test that does not decode the picture, so damaged data can still pass.
    // The formats it knows depend on the installed Qt image plugins.
    if (!reader.canRead())
        return std::nullopt;
    const QByteArray format = reader.format().toLower();
    if (format == "png")
        return ImageFormat{QStringLiteral("png"), "image/png"};
    if (format == "jpeg" || format == "jpg")
        return ImageFormat{QStringLiteral("jpg"), "image/jpeg"};
    if (format == "gif")
        return ImageFormat{QStringLiteral("gif"), "image/gif"};
    if (format == "webp")
        return ImageFormat{QStringLiteral("webp"), "image/webp"};
    // Other formats that Qt can read are refused as well, which keeps the served types to the four
    // above.
    return std::nullopt;
}

std::optional<ImageFormat> imageFormat(const QByteArray& bytes) {
    QBuffer buffer;
    // QBuffer ignores setData() while it is open, so the data goes in first.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return imageFormat(buffer);
}

// Returns a reference into the form, so the caller must keep the form alive while it uses the
// part.
const FormPart& avatarPart(const MultipartForm& form) {
    const FormPart* part = form.file(QStringLiteral("avatar"));
    if (!part)
        throw HttpError(400, QStringLiteral("The picture is missing"));
    if (part->data.size() > FileEndpoints::avatarLimit)
        throw HttpError(413, QStringLiteral("The picture exceeds the 8 MB limit"));
    return *part;
}

} // namespace

void FileEndpoints::addRoutes(Routes& routes) {
    // These locals are themselves references, so the handlers' [&] captures reach the shared
    // services, which live on after this function returns. A plain local value captured this way
    // would dangle by the time a request arrives.
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;
    FileStorage& storage = m_context.storage;

    routes.add(
        QStringLiteral("/api/files_upload.php"), Method::Post,
        [&](const auto& request) {
            // The session is checked before the form is parsed, so a caller without one costs no
            // parsing.
            const Session session = sessions.require(request);
            const MultipartForm form = readForm(request);
            const qint64 conversation = formInteger(form, QStringLiteral("conversation_id"));
            // Membership is settled before anything is stored, so nobody can add files to a
            // conversation they are not in.
            people.requireMember(conversation, session.userId);
            // A missing field compares unequal to "1", so leaving it out is refused like any other
            // value. For voice below, a missing field means an ordinary file.
            if (form.field(QStringLiteral("client_encrypted")) != QStringLiteral("1"))
                throw HttpError(400, QStringLiteral("Files must be encrypted on the device"));
            const bool voice = form.field(QStringLiteral("voice")) == QStringLiteral("1");
            const FormPart* file = form.file(QStringLiteral("file"));
            if (!file)
                throw HttpError(400, QStringLiteral("The file is missing"));
            const qsizetype size = file->data.size();
            // Looks at the leading marker and the smallest possible length; the content itself is
            // not decrypted here.
            if (!file->data.startsWith("NRENC1") || size < sealedOverhead)
                throw HttpError(400, QStringLiteral("Files must be encrypted on the device"));
            if (voice && size < voiceMinimum)
                throw HttpError(400, QStringLiteral("The voice message is too short"));
            if (voice && size > voiceLimit)
                throw HttpError(413, QStringLiteral("The voice message is too long"));
            // Applies to voice messages as well, after their own bounds. All these limits are
            // inclusive.
            if (size > attachmentLimit)
                throw HttpError(413, QStringLiteral("The file exceeds the 25 MB limit"));
            const QString name = cleanFileName(file->fileName.value_or(QString()));
            // For a voice message the type is fixed and the client's mime_type is ignored.
            const QString mimeType =
                voice ? QStringLiteral("audio/mp4")
                      : cleanMimeType(form.field(QStringLiteral("mime_type")).value_or(QString()));

            // The bytes are written first, so a row is not created for a file that failed to
            // store.
            const QString stored = storage.store(FileStorage::Kind::File, file->data);
            qint64 id = 0;
            try {
                id =
                    db.insert(QStringLiteral("INSERT INTO files (conversation_id, uploader_id, "
                                             "original_name, mime_type, size, voice, storage_name, "
                                             "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                              {conversation, session.userId, name, mimeType, size, voice ? 1 : 0,
                               stored, nowSeconds()});
            } catch (...) {
                // No row refers to the stored bytes when the insert fails, so they are removed
                // before the error goes on to the caller.
                storage.remove(FileStorage::Kind::File, stored);
                throw;
            }
            // Reads the new row back through the column list and row builder that my_media.php
            // also uses, so both describe a file in the same shape.
            QSqlQuery row = db.run(
                QStringLiteral("SELECT %1 FROM files f WHERE f.id = ?").arg(FileStorage::columns()),
                {id});
            // A QSqlQuery starts before its first row and has no values until next() is called.
            row.next();
            return okReply({{QStringLiteral("file"), FileStorage::row(row)}});
        },
        uploadBodyLimit);

    routes.add(QStringLiteral("/api/file.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.require(request);
        const std::optional<qint64> id = parseDecimal(Query(request).text(QStringLiteral("id")));
        // A malformed id, an unknown file and a file in someone else's conversation share this one
        // reply, so it does not reveal which ids exist.
        const QString notFound = QStringLiteral("File not found or access is no longer available.");
        if (!id)
            throw HttpError(404, notFound);
        QSqlQuery file = db.run(
            QStringLiteral("SELECT conversation_id, storage_name FROM files WHERE id = ?"), {*id});
        // next() has to succeed before value() is read, and the short circuit ensures that.
        if (!file.next() || !people.isMember(file.value(0).toLongLong(), session.userId))
            throw HttpError(404, notFound);
        std::unique_ptr<QFile> stored =
            storage.open(FileStorage::Kind::File, file.value(1).toString());
        // The row exists but its bytes cannot be opened. Coming after the membership check, this
        // answer is seen by members only.
        if (!stored)
            throw HttpError(410, QStringLiteral("This file is no longer stored on the server."));
        // The stored bytes are encrypted, so they go out as plain binary rather than under the
        // recorded MIME type. The headers tell a browser to save them and not to guess a type.
        return Reply(Reply::File{
            std::move(stored),
            "application/octet-stream",
            {{"X-Content-Type-Options", "nosniff"}, {"Content-Disposition", "attachment"}}});
    });

    // The join limits the list to the user's conversations. EXISTS, unlike a join on the messages,
    // lists a file once however many messages carry it, and leaves out files that were uploaded
    // but not sent or whose messages are all deleted. Past 500 files the oldest drop out.
    routes.add(QStringLiteral("/api/my_media.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.require(request);
        // Files sent in the user's conversations, newest first.
        QSqlQuery query = db.run(
            QStringLiteral("SELECT %1 FROM files f JOIN members m ON m.conversation_id = "
                           "f.conversation_id AND m.user_id = ? WHERE EXISTS (SELECT 1 FROM "
                           "message_files mf JOIN messages x ON x.id = mf.message_id WHERE "
                           "mf.file_id = f.id AND x.deleted = 0) ORDER BY f.id DESC LIMIT 500")
                .arg(FileStorage::columns()),
            {session.userId});
        QJsonArray files;
        while (query.next())
            files.append(FileStorage::row(query));
        return okReply({{QStringLiteral("files"), files}});
    });

    routes.add(
        QStringLiteral("/api/avatar_upload.php"), Method::Post,
        [&](const auto& request) {
            const Session session = sessions.require(request);
            const MultipartForm form = readForm(request);
            const FormPart& part = avatarPart(form);
            // Judged by the bytes, not by the file name or type the client declares.
            const std::optional<ImageFormat> format = imageFormat(part.data);
            if (!format)
                throw HttpError(400, QStringLiteral("Unable to read avatar"));
            // Read before the update, which overwrites the only record of the old name.
            const QString previous =
                db.value(QStringLiteral("SELECT avatar FROM users WHERE id = ?"), {session.userId})
                    .toString();
            // Store, then update, then remove: if storing or updating throws, the user's row still
            // names the old picture and its file is still there.
            const QString stored =
                storage.store(FileStorage::Kind::Avatar, part.data, format->extension);
            db.run(QStringLiteral("UPDATE users SET avatar = ? WHERE id = ?"),
                   {stored, session.userId});
            storage.remove(FileStorage::Kind::Avatar, previous);
            return okReply({{QStringLiteral("avatar_url"), people.avatarUrl(stored)}});
        },
        avatarBodyLimit);

    routes.add(
        QStringLiteral("/api/conversation_avatar_upload.php"), Method::Post,
        [&](const auto& request) {
            const Session session = sessions.require(request);
            const MultipartForm form = readForm(request);
            const qint64 conversation = formInteger(form, QStringLiteral("conversation_id"));
            people.requireMember(conversation, session.userId);
            QSqlQuery current =
                db.run(QStringLiteral("SELECT type, avatar FROM conversations WHERE id = ?"),
                       {conversation});
            current.next();
            // Checked before the picture is examined, so a direct conversation is refused whatever
            // was sent.
            if (current.value(0).toString() != QLatin1String("group"))
                throw HttpError(400, QStringLiteral("Only a group has a picture of its own"));
            const FormPart& part = avatarPart(form);
            const std::optional<ImageFormat> format = imageFormat(part.data);
            if (!format)
                throw HttpError(400, QStringLiteral("Unable to read group avatar"));
            const QString stored =
                storage.store(FileStorage::Kind::Avatar, part.data, format->extension);
            db.run(QStringLiteral("UPDATE conversations SET avatar = ? WHERE id = ?"),
                   {stored, conversation});
            // The query still stands on the row it read before the update, so value(1) is the
            // previous picture's name.
            storage.remove(FileStorage::Kind::Avatar, current.value(1).toString());
            return okReply({{QStringLiteral("avatar_url"), people.avatarUrl(stored)}});
        },
        avatarBodyLimit);

    routes.addPrefix(QStringLiteral("/avatars/"), Method::Get, [&](const auto& request) {
        // The rest of the path is the stored name: "/avatars/a.png" gives "a.png".
        const QString name = request.url().path().mid(QStringLiteral("/avatars/").size());
        std::unique_ptr<QFile> stored = storage.open(FileStorage::Kind::Avatar, name);
        // The type is worked out again from the stored bytes, and a missing file simply counts as
        // having no format.
        const std::optional<ImageFormat> format =
            stored ? imageFormat(*stored) : std::optional<ImageFormat>();
        // Testing the format first also protects the seek, since stored may be null. Rewinding
        // makes the reply start at the first byte after the format check has read from the file.
        if (!format || !stored->seek(0))
            throw HttpError(404, QStringLiteral("Not found"));
        return Reply(Reply::File{
            std::move(stored), format->mimeType, {{"X-Content-Type-Options", "nosniff"}}});
    });
}

} // namespace nerio::devserver
