/*
 * Opens the SQLite file, brings its schema up to date and runs the server's statements on it.
 * Everything goes through run, which prepares, binds and executes, and turns a failure into a
 * DatabaseError; insert and value are short forms of it. The schema is a series of steps, one for
 * each version, and the file itself records how many it has had. A Transaction rolls back when it
 * goes out of scope unless it was committed, which covers both exceptions and early returns.
 */
#include "server/database.h"

#include <QSqlError>
#include <QUuid>

#include <iterator>
#include <span>

namespace nerio::devserver {

namespace {

// Version 1: accounts, sessions, devices, conversations, messages with one wrapped key per
// device, deletion events, files, calls and presence beats.
const char* const schemaV1[] = {
    R"(CREATE TABLE users (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        username TEXT NOT NULL UNIQUE COLLATE NOCASE,
        display_name TEXT NOT NULL,
        bio TEXT NOT NULL DEFAULT '',
        password_hash TEXT NOT NULL,
        public_key TEXT NOT NULL DEFAULT '',
        avatar TEXT NOT NULL DEFAULT '',
        created_at INTEGER NOT NULL,
        last_seen_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE sessions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        token_hash TEXT NOT NULL UNIQUE,
        device_uid TEXT NOT NULL DEFAULT '',
        created_at INTEGER NOT NULL))",
    R"(CREATE TABLE devices (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        device_uid TEXT NOT NULL,
        public_key TEXT NOT NULL,
        label TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'active',
        created_at INTEGER NOT NULL,
        last_seen_at INTEGER NOT NULL,
        UNIQUE (user_id, device_uid)))",
    R"(CREATE TABLE presence (
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        client_id TEXT NOT NULL,
        sequence INTEGER NOT NULL,
        active INTEGER NOT NULL,
        seen_at INTEGER NOT NULL,
        PRIMARY KEY (user_id, client_id)))",
    R"(CREATE TABLE conversations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        type TEXT NOT NULL,
        title TEXT NOT NULL DEFAULT '',
        avatar TEXT NOT NULL DEFAULT '',
        direct_key TEXT UNIQUE,
        created_by INTEGER NOT NULL,
        created_at INTEGER NOT NULL))",
    R"(CREATE TABLE members (
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        joined_at INTEGER NOT NULL,
        last_read_message_id INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (conversation_id, user_id)))",
    R"(CREATE TABLE messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        sender_id INTEGER NOT NULL,
        sender_device_uid TEXT NOT NULL,
        sender_public_key TEXT NOT NULL,
        client_message_id TEXT NOT NULL,
        ciphertext TEXT NOT NULL,
        nonce TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        deleted INTEGER NOT NULL DEFAULT 0,
        UNIQUE (sender_id, client_message_id)))",
    R"(CREATE INDEX messages_by_conversation ON messages (conversation_id, deleted, id))",
    R"(CREATE TABLE message_keys (
        message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
        recipient_id INTEGER NOT NULL,
        device_uid TEXT NOT NULL,
        encrypted_key TEXT NOT NULL,
        PRIMARY KEY (message_id, recipient_id, device_uid)))",
    R"(CREATE TABLE message_files (
        message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
        file_id INTEGER NOT NULL REFERENCES files(id),
        position INTEGER NOT NULL,
        PRIMARY KEY (message_id, file_id)))",
    R"(CREATE TABLE deletions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        message_id INTEGER NOT NULL,
        deleted_at INTEGER NOT NULL))",
    R"(CREATE TABLE files (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        uploader_id INTEGER NOT NULL,
        original_name TEXT NOT NULL,
        mime_type TEXT NOT NULL,
        size INTEGER NOT NULL,
        voice INTEGER NOT NULL,
        storage_name TEXT NOT NULL UNIQUE,
        created_at INTEGER NOT NULL))",
    R"(CREATE TABLE calls (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        caller_id INTEGER NOT NULL,
        kind TEXT NOT NULL,
        status TEXT NOT NULL,
        created_at INTEGER NOT NULL,
        ended_at INTEGER NOT NULL DEFAULT 0))",
};

// Version 2: a call remembers the member who answered it.
const char* const schemaV2[] = {
    "ALTER TABLE calls ADD COLUMN answered_by INTEGER NOT NULL DEFAULT 0",
};

// Version 3: a direct call that was already running when version 2 came was answered by its
// callee, the conversation's other member. Who answered a running group call is not known.
const char* const schemaV3[] = {
    R"(UPDATE calls SET answered_by = COALESCE((
        SELECT m.user_id FROM members m JOIN conversations c ON c.id = m.conversation_id
        WHERE m.conversation_id = calls.conversation_id AND c.type = 'direct'
        AND m.user_id <> calls.caller_id LIMIT 1), 0)
    WHERE status = 'active' AND answered_by = 0)",
};

} // namespace

// Throws when the file can't be opened or brought up to date, so a Database that exists is open
// and has the current schema.
Database::Database(const QString& path)
    : m_connection(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // Qt keeps connections in a registry by name, and adding one under a name in use replaces the
    // older. The random name lets several Database objects exist side by side.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    if (!m_db.open())
        throw DatabaseError("Cannot open the database: " + m_db.lastError().text().toStdString());
    // SQLite needs this on each connection, and without it the ON DELETE CASCADE clauses do
    // nothing. It has no effect inside a transaction, so it must come before migrate, which opens
    // one.
    run(QStringLiteral("PRAGMA foreign_keys = ON"));
    // The journal mode can't be switched to WAL inside a transaction either, so this too stays
    // ahead of migrate.
    run(QStringLiteral("PRAGMA journal_mode = WAL"));
    migrate();
}

Database::~Database() {
    m_db.close();
    // The handle must let go of the connection before it is removed by name; otherwise Qt warns
    // that the connection is still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// Values are bound by position, so they must come in the order of the question marks in the
// statement. The returned query stands before its first row: call next() before reading from it.
QSqlQuery Database::run(const QString& sql, const QVariantList& values) {
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        throw DatabaseError(query.lastError().text().toStdString());
    for (const QVariant& value : values) {
        // A null QString would bind as SQL NULL; texts are never NULL here.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(value);
    }
    if (!query.exec())
        throw DatabaseError(query.lastError().text().toStdString());
    return query;
}

// Meant for an INSERT into a table with an integer primary key: the result is the id SQLite gave
// the new row.
qint64 Database::insert(const QString& sql, const QVariantList& values) {
    return run(sql, values).lastInsertId().toLongLong();
}

// Gives the first column of the first row. No row at all gives an invalid QVariant, so isValid()
// on the result tells whether something was found.
QVariant Database::value(const QString& sql, const QVariantList& values) {
    QSqlQuery query = run(sql, values);
    return query.next() ? query.value(0) : QVariant();
}

void Database::migrate() {
    // SQLite keeps this number in the file's header, and it is 0 in a new file, which therefore
    // goes through every step.
    const int version = value(QStringLiteral("PRAGMA user_version")).toInt();
    // A file from a later version may have tables this code knows nothing about, so it is refused
    // before anything in it is changed by a step.
    if (version > schemaVersion)
        throw DatabaseError("The database was written by a newer server");
    if (version < 0)
        throw DatabaseError("The database has an unknown schema version");
    if (version == schemaVersion)
        return;
    // The statements that take a file from each version to the next, from version 0 (empty).
    const std::span<const char* const> steps[] = {schemaV1, schemaV2, schemaV3};
    // Stops the build when schemaVersion is raised without a step being added, or the other way
    // round.
    static_assert(std::size(steps) == schemaVersion);
    // SQLite can roll back changes to tables as well, so a step that fails halfway leaves the file
    // at the version it had.
    Transaction transaction(*this);
    // Index n holds the step from version n to n + 1: a file at version 1 runs steps[1] and
    // steps[2] and ends at 3. The order matters, as the third step fills the answered_by column
    // that the second one adds. A file already past a step never runs it again, so a schema change
    // needs a new step, not an edit to an old one.
    for (int step = version; step < schemaVersion; ++step) {
        for (const char* statement : steps[step])
            run(QString::fromUtf8(statement));
    }
    // PRAGMA takes no bound values; the number is our own constant.
    run(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
    transaction.commit();
}

Database::Transaction::Transaction(Database& database)
    : m_database(database) {
    // SQLite has no nested transactions on one connection, so starting one while another is open
    // throws here.
    if (!m_database.m_db.transaction())
        throw DatabaseError(m_database.m_db.lastError().text().toStdString());
}

Database::Transaction::~Transaction() {
    // Also true after a commit that failed, so the changes it could not store are rolled back
    // here.
    if (!m_done)
        m_database.m_db.rollback();
}

void Database::Transaction::commit() {
    if (!m_database.m_db.commit())
        throw DatabaseError(m_database.m_db.lastError().text().toStdString());
    // Reached only when the commit went through; from here on the destructor leaves the database
    // alone.
    m_done = true;
}

} // namespace nerio::devserver
