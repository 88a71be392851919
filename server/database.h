#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <stdexcept>

namespace nerio::devserver {

// A failure of the database itself (not of the request); the server answers 500.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's SQLite file. The schema is created on first start and its version is kept in
// SQLite's user_version, so later versions can move older files forward.
class Database {
public:
    explicit Database(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one statement with its values bound in order; throws DatabaseError on failure.
    QSqlQuery run(const QString& sql, const QVariantList& values = {});
    // Runs an INSERT and returns the new row's id.
    qint64 insert(const QString& sql, const QVariantList& values);
    // The first column of the first row, or an invalid QVariant when there is no row.
    QVariant value(const QString& sql, const QVariantList& values = {});

    // Commits on commit(), rolls back when it goes out of scope without it.
    class Transaction {
    public:
        explicit Transaction(Database& database);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database& m_database;
        bool m_done = false;
    };

    static constexpr int schemaVersion = 3;

private:
    void migrate();

    QString m_connection;
    QSqlDatabase m_db;
};

} // namespace nerio::devserver
