#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace nerio::test {

// The development server as a child process, for end-to-end tests: it listens on
// <address>:443 with a temporary data folder and its own certificate authority. Give every
// test program its own 127.0.0.x address. The destructor stops the server.
class DevServer {
public:
    explicit DevServer(QString address);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Starts the server and waits for its start-up line. Further arguments go to the server
    // (for example "--seed", "alice:secret-pass"). A second start() after stop() keeps the
    // data folder. Returns false, with errorString() set, when it does not come up.
    bool start(const QStringList& arguments = {});
    void stop();
    bool isRunning() const;
    qint64 processId() const { return m_process.processId(); }
    // The server process's resident memory in bytes, now and at its peak since it started; 0
    // when it cannot be read.
    qint64 residentBytes() const;
    qint64 peakResidentBytes() const;
    // With the address sanitizer, memory a server started from now on frees is reused at once,
    // so that its resident size shows what it holds.
    static void reuseFreedMemoryAtOnce();
    // The number of descriptors the server may have open, from its next start; 0 for the
    // system's limit.
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }

    QUrl baseUrl() const { return m_baseUrl; } // https://<address>
    QString authorityFile() const { return m_authorityFile; }
    QString dataFolder() const { return m_data.path(); }
    QString errorString() const { return m_error; }
    // The system's default TLS configuration with the server's authority added.
    QSslConfiguration sslConfiguration() const;

    // Every request to api/<endpoint>.php gets this status, with a Retry-After header when
    // retryAfterSeconds is 0 or more, until cleared. Returns false when the server refused.
    bool setFault(const QString& endpoint, qint64 status, int retryAfterSeconds = -1);
    bool clearFault(const QString& endpoint);
    bool clearFaults();

private:
    bool control(const QString& path, const QByteArray& body);
    qint64 statusBytes(QByteArrayView field) const;

    QString m_address;
    QTemporaryDir m_data;
    QProcess m_process;
    QUrl m_baseUrl;
    QString m_authorityFile;
    QString m_secret;
    QString m_error;
    int m_openFileLimit = 0;
};

} // namespace nerio::test
