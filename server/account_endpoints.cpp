/*
 * Answers the account side of the HTTP API: signing in and up, the profile, the search for people,
 * presence and devices. addRoutes() gives each path a handler; except for login and registration,
 * a handler first requires the caller's session, then reads its input and works on the shared
 * database. Login and registration hand the slow password work to m_passwordWork and build their
 * reply in a second step, when that work is done. Handlers that check before they write, or write
 * in several places, do so in one transaction and commit it just before replying.
 */
#include "server/account_endpoints.h"

#include "server/database.h"
#include "server/http.h"
#include "server/passwords.h"
#include "server/people.h"
#include "server/public_keys.h"
#include "server/routes.h"
#include "server/sessions.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace nerio::devserver {

namespace {

using Method = QHttpServerRequest::Method;

// New passwords are measured as the client measures them: in UTF-8 bytes.
constexpr qsizetype minPasswordBytes = 8;
constexpr qsizetype maxPasswordBytes = 256;
// Passed to the body reader at login and registration alike. The byte limits above apply to new
// passwords only; login does not test them.
constexpr qsizetype maxPasswordLength = 1024;
constexpr qsizetype maxDisplayName = 100;
constexpr qsizetype maxBio = 500;
constexpr qsizetype maxDeviceUid = 128;
constexpr qsizetype maxLabel = 100;
constexpr qsizetype maxKeyText = 200;

// Counts bytes, not characters: four "é" take two bytes each and so reach the minimum of 8, while
// four plain letters do not.
bool isAcceptablePassword(const QString& password) {
    const qsizetype bytes = password.toUtf8().size();
    return bytes >= minPasswordBytes && bytes <= maxPasswordBytes;
}

QString readPassword(const JsonBody& body) {
    const QString password = body.text(QStringLiteral("password"), maxPasswordLength);
    if (!isAcceptablePassword(password))
        throw HttpError(400, QStringLiteral("A password has %1 to %2 bytes in UTF-8")
                                 .arg(minPasswordBytes)
                                 .arg(maxPasswordBytes));
    return password;
}

QString readUsername(const JsonBody& body) {
    const QString username = body.text(QStringLiteral("username"), 64);
    if (!AccountEndpoints::isValidUsername(username))
        throw HttpError(400, QStringLiteral("A username has 3 to 50 letters, digits, \".\", \"_\" "
                                            "or \"-\" and begins and ends with a letter or digit"));
    return username;
}

// Makes text match literally in a LIKE pattern: "a_b%" becomes "a\_b\%". The backslash must be
// replaced first, or the ones added for "%" and "_" would be doubled. The query has to name the
// backslash in its ESCAPE clause, for SQLite has no escape character by default.
QString escapeLike(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return text;
}

} // namespace

// The dummy hash is made once, by the same function as real ones, so that login has something to
// verify against when the username is unknown and does the same work in both cases.
AccountEndpoints::AccountEndpoints(ServerContext context)
    : EndpointGroup(context)
    , m_dummyHash(hashPassword(QStringLiteral("not a password of anyone"))) {
}

// One character at each end and 1 to 48 between them make the 3 to 50 of the error message: "a-b"
// matches, "ab" and "-ab" do not. The pattern is built on the first call and then reused.
bool AccountEndpoints::isValidUsername(const QString& username) {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{1,48}[A-Za-z0-9]$"));
    return pattern.match(username).hasMatch();
}

// Returns false only when the name or password breaks the rules. An existing account counts as
// success and keeps its password, even if another one is given here. The hash is computed on the
// calling thread, unlike in the routes, so the call blocks for that long. The new account gets its
// username as display name and no public key.
bool AccountEndpoints::createIfMissing(const QString& username, const QString& password) {
    if (!isValidUsername(username) || !isAcceptablePassword(password))
        return false;
    Database& db = m_context.database;
    if (db.value(QStringLiteral("SELECT id FROM users WHERE username = ?"), {username}).isValid())
        return true;
    db.insert(QStringLiteral("INSERT INTO users (username, display_name, password_hash, "
                             "created_at) VALUES (?, ?, ?, ?)"),
              {username, username, hashPassword(password), nowSeconds()});
    return true;
}

// The handlers keep references to the database, sessions and people objects, and some use members
// of this one, so all of these must outlive the routes.
void AccountEndpoints::addRoutes(Routes& routes) {
    Database& db = m_context.database;
    Sessions& sessions = m_context.sessions;
    People& people = m_context.people;

    routes.add(QStringLiteral("/api/login.php"), Method::Post, [&, this](const auto& request) {
        const JsonBody body = JsonBody::parse(request.body());
        const QString username = body.text(QStringLiteral("username"), 64);
        const QString password = body.text(QStringLiteral("password"), maxPasswordLength);
        QSqlQuery query = db.run(
            QStringLiteral("SELECT id, password_hash FROM users WHERE username = ?"), {username});
        const bool known = query.next();
        // An unknown name goes on with the dummy hash and user 0 instead of being refused here, so
        // the password check runs either way.
        const QString stored = known ? query.value(1).toString() : m_dummyHash;
        const qint64 userId = known ? query.value(0).toLongLong() : 0;
        // Shared between the worker, which writes it, and the reply step, which reads it after the
        // work has ended. A local variable would be gone by then, as this handler returns before
        // either is sure to have run.
        auto verified = std::make_shared<bool>(false);
        const std::optional<QFuture<void>> check = m_passwordWork.run(
            [verified, password, stored] { *verified = verifyPassword(password, stored); });
        if (!check)
            throw ServerBusy();
        // Runs after the handler has returned, so what it needs from the handler's locals is
        // captured by copy.
        return Reply(Reply::Later{*check, [&, verified, known, userId] {
                                      // `known` must be tested as well: the dummy hash also has a
                                      // password that matches it, and that one would otherwise
                                      // open a session for user 0. Both cases get the same answer,
                                      // which does not tell whether the username exists.
                                      if (!*verified || !known)
                                          throw HttpError(401, QStringLiteral("Invalid username "
                                                                              "or password"));
                                      return okReply(
                                          {{QStringLiteral("user"), people.user(userId)},
                                           {QStringLiteral("token"), sessions.create(userId)}});
                                  }});
    });

    // All input is checked before the hashing starts, so that a malformed request costs no
    // password work. Whether the name is free is only checked afterwards, in the reply step.
    routes.add(QStringLiteral("/api/register.php"), Method::Post, [&](const auto& request) {
        const JsonBody body = JsonBody::parse(request.body());
        const QString username = readUsername(body);
        const QString password = readPassword(body);
        const QString publicKey = body.text(QStringLiteral("public_key"), maxKeyText);
        if (!isP256PublicKey(publicKey))
            throw HttpError(400, QStringLiteral("\"public_key\" is not a P-256 public key"));
        QString displayName = body.text(QStringLiteral("display_name"), maxDisplayName).trimmed();
        if (displayName.isEmpty())
            displayName = username;
        auto hash = std::make_shared<QString>();
        const std::optional<QFuture<void>> hashing = m_passwordWork.run([hash, password] {
            try {
                *hash = hashPassword(password);
            } catch (const std::exception&) {
                // An empty hash is answered as a failure.
            }
        });
        if (!hashing)
            throw ServerBusy();
        return Reply(Reply::Later{
            *hashing, [&, hash, username, displayName, publicKey] {
                if (hash->isEmpty())
                    throw HttpError(500, QStringLiteral("Internal server error"));
                // The name is looked up here and not before the hashing, because another
                // registration may take it while the hash is being computed. Lookup, new user and
                // first session share the transaction, so a failure in between does not leave an
                // account without its session.
                Database::Transaction transaction(db);
                if (db.value(QStringLiteral("SELECT id FROM users WHERE username = ?"), {username})
                        .isValid())
                    throw HttpError(409, QStringLiteral("This username is already taken"));
                const qint64 userId =
                    db.insert(QStringLiteral("INSERT INTO users (username, display_name, "
                                             "password_hash, public_key, created_at) VALUES (?, ?, "
                                             "?, ?, ?)"),
                              {username, displayName, *hash, publicKey, nowSeconds()});
                const QString token = sessions.create(userId);
                transaction.commit();
                return okReply({{QStringLiteral("user"), people.user(userId)},
                                {QStringLiteral("token"), token}});
            }});
    });

    routes.add(QStringLiteral("/api/me.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.require(request);
        return okReply({{QStringLiteral("user"), people.user(session.userId)}});
    });

    // The id comes from the caller's own session, so there is no body to read.
    routes.add(QStringLiteral("/api/logout.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        sessions.revoke(session.id);
        return okReply();
    });

    // Replaces username, display name and bio together; there is no update of a single field. A
    // blank display name becomes the username sent in the same request.
    routes.add(QStringLiteral("/api/profile_update.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const QString username = readUsername(body);
        QString displayName = body.text(QStringLiteral("display_name"), maxDisplayName).trimmed();
        if (displayName.isEmpty())
            displayName = username;
        const QString bio = body.text(QStringLiteral("bio"), maxBio);

        Database::Transaction transaction(db);
        // The user's own row is left out, so that saving a profile with an unchanged username is
        // not taken for a conflict.
        if (db.value(QStringLiteral("SELECT id FROM users WHERE username = ? AND id <> ?"),
                     {username, session.userId})
                .isValid())
            throw HttpError(409, QStringLiteral("This username is already taken"));
        db.run(
            QStringLiteral("UPDATE users SET username = ?, display_name = ?, bio = ? WHERE id = ?"),
            {username, displayName, bio, session.userId});
        transaction.commit();
        return okReply({{QStringLiteral("user"), people.user(session.userId)}});
    });

    // Finds people whose username or display name contains the text. Blank text, or more than 100
    // characters, gives an empty list and not an error.
    routes.add(QStringLiteral("/api/users_search.php"), Method::Get, [&](const auto& request) {
        sessions.require(request);
        const QString text = Query(request).text(QStringLiteral("q")).trimmed();
        QJsonArray users;
        if (!text.isEmpty() && text.size() <= 100) {
            const QString pattern = QLatin1Char('%') + escapeLike(text) + QLatin1Char('%');
            // The third value is the plain text, not the pattern: the comparison yields 1 for a
            // username equal to it apart from ASCII case, and DESC puts that one first. A search
            // for "bob" thus lists "Bob" before "abob", and the limit of 20 cannot cut off the
            // exact match.
            QSqlQuery query =
                db.run(QStringLiteral("SELECT %1 FROM users u WHERE u.username LIKE ? ESCAPE '\\' "
                                      "OR u.display_name LIKE ? ESCAPE '\\' "
                                      "ORDER BY (u.username = ? COLLATE NOCASE) DESC, u.username "
                                      "LIMIT 20")
                           .arg(People::columns()),
                       {pattern, pattern, text});
            while (query.next())
                users.append(people.person(query));
        }
        return okReply({{QStringLiteral("users"), users}});
    });

    // Sequences are compared per user and client. With 7 stored, a beat numbered 8 is taken, while
    // 6 or a repeated 7 is ignored yet still answered as a success. The first beat of a client
    // finds no row and is taken whatever its number. A beat that is taken also moves the user's
    // last_seen_at, even when it reports the client as inactive.
    routes.add(QStringLiteral("/api/presence.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const QString client = body.text(QStringLiteral("client_id"), 100);
        const qint64 sequence = body.integer(QStringLiteral("sequence"));
        const bool active = body.boolean(QStringLiteral("active"));
        const qint64 now = nowSeconds();

        Database::Transaction transaction(db);
        const QVariant last = db.value(
            QStringLiteral("SELECT sequence FROM presence WHERE user_id = ? AND client_id = ?"),
            {session.userId, client});
        // A beat that arrives after a later one of the same client changes nothing.
        if (!last.isValid() || last.toLongLong() < sequence) {
            db.run(QStringLiteral("INSERT OR REPLACE INTO presence (user_id, client_id, sequence, "
                                  "active, seen_at) VALUES (?, ?, ?, ?, ?)"),
                   {session.userId, client, sequence, active ? 1 : 0, now});
            db.run(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"),
                   {now, session.userId});
        }
        transaction.commit();
        return okReply();
    });

    routes.add(QStringLiteral("/api/devices_register.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const QString uid = body.text(QStringLiteral("device_uid"), maxDeviceUid).trimmed();
        if (uid.isEmpty())
            throw HttpError(400, QStringLiteral("\"device_uid\" must not be empty"));
        // The header may be missing, but when it is present it must name the same device as the
        // body.
        const QString device = QString::fromUtf8(header(request, "X-NR-Device").trimmed());
        if (!device.isEmpty() && device != uid)
            throw HttpError(400, QStringLiteral("\"device_uid\" differs from the "
                                                "device header"));
        const QString publicKey = body.text(QStringLiteral("public_key"), maxKeyText);
        if (!isP256PublicKey(publicKey))
            throw HttpError(400, QStringLiteral("\"public_key\" is not a P-256 public key"));
        QString label = body.text(QStringLiteral("label"), maxLabel).trimmed();
        if (label.isEmpty())
            label = QStringLiteral("Device");
        const qint64 now = nowSeconds();

        Database::Transaction transaction(db);
        // In one transaction with the device row, so that the session is not bound to a device
        // whose registration failed.
        sessions.bindDevice(session, uid);
        // Registering a known device again updates its row: key, label and last_seen_at are
        // replaced, created_at stays, and a revoked device becomes active again. `excluded` is the
        // row that could not be inserted.
        db.run(QStringLiteral("INSERT INTO devices (user_id, device_uid, public_key, label, "
                              "status, created_at, last_seen_at) VALUES (?, ?, ?, ?, 'active', ?, "
                              "?) ON CONFLICT (user_id, device_uid) DO UPDATE SET public_key = "
                              "excluded.public_key, label = excluded.label, status = 'active', "
                              "last_seen_at = excluded.last_seen_at"),
               {session.userId, uid, publicKey, label, now, now});
        transaction.commit();
        return okReply();
    });

    routes.add(QStringLiteral("/api/devices_list.php"), Method::Get, [&](const auto& request) {
        const Session session = sessions.require(request);
        // Revoked devices are listed too, after the active ones, since the comparison gives 1 for
        // active and 0 otherwise. Within each group the one seen last comes first, and the id
        // settles ties.
        QSqlQuery query =
            db.run(QStringLiteral("SELECT device_uid, label, status, created_at, last_seen_at, "
                                  "public_key FROM devices WHERE user_id = ? "
                                  "ORDER BY status = 'active' DESC, last_seen_at DESC, id"),
                   {session.userId});
        QJsonArray devices;
        while (query.next()) {
            const QString uid = query.value(0).toString();
            devices.append(QJsonObject{
                {QStringLiteral("device_uid"), uid},
                {QStringLiteral("label"), query.value(1).toString()},
                {QStringLiteral("status"), query.value(2).toString()},
                {QStringLiteral("created_at"), dateText(query.value(3).toLongLong())},
                {QStringLiteral("last_seen_at"), dateText(query.value(4).toLongLong())},
                {QStringLiteral("public_key"), query.value(5).toString()},
                {QStringLiteral("current"), uid == session.deviceUid},
            });
        }
        return okReply({{QStringLiteral("devices"), devices}});
    });

    // Only an active device of the caller can be revoked. A second attempt changes no row and gets
    // the same 404 as an unknown device.
    routes.add(QStringLiteral("/api/devices_revoke.php"), Method::Post, [&](const auto& request) {
        const Session session = sessions.require(request);
        const JsonBody body = JsonBody::parse(request.body());
        const QString uid = body.text(QStringLiteral("device_uid"), maxDeviceUid);
        Database::Transaction transaction(db);
        const QSqlQuery update =
            db.run(QStringLiteral("UPDATE devices SET status = 'revoked' WHERE user_id = ? AND "
                                  "device_uid = ? AND status = 'active'"),
                   {session.userId, uid});
        if (update.numRowsAffected() < 1)
            throw HttpError(404, QStringLiteral("Device not found"));
        // Done before the commit, so that the device's status and its sessions change together or
        // not at all.
        sessions.revokeDevice(session.userId, uid);
        transaction.commit();
        return okReply();
    });
}

} // namespace nerio::devserver
