#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace nerio {

// Base of every error the client throws. `description()` is the text a user sees.
class Error : public std::exception {
public:
    explicit Error(QString description);

    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// The client's own failure, carrying the message to show.
class AppError : public Error {
public:
    using Error::Error;
};

// The server refused a request: its HTTP status and the text to show.
class APIError : public Error {
public:
    APIError(qint64 status, QString detail);

    qint64 status() const noexcept { return m_status; }
    const QString& detail() const noexcept { return description(); }

private:
    qint64 m_status;
};

// A failure of the platform underneath (file system, keychain service, cryptographic
// library), passed through with the platform's own text.
class PlatformError : public Error {
public:
    using Error::Error;
};

} // namespace nerio
