#pragma once

#include "tests/support/dev_server.h"

#include <QByteArray>
#include <QList>
#include <QSslSocket>

#include <utility>

namespace nerio::test {

// A TLS connection that speaks raw bytes to the development server.
class RawConnection {
public:
    explicit RawConnection(const DevServer& server);

    // Waits for the handshake; false when it did not finish.
    bool encrypted();
    void write(const QByteArray& bytes) { m_socket.write(bytes); }
    // Everything received until the server closed the connection.
    QByteArray untilClosed();
    QSslSocket& socket() { return m_socket; }

private:
    QSslSocket m_socket;
};

// The statuses of the replies in `bytes`, in order.
QList<QByteArray> statuses(const QByteArray& bytes);

// Sends a quick request on the connection and takes its answer within `timeoutMs`: true when
// it was the 401 of a request without a session.
bool answered(RawConnection& connection, int timeoutMs = 10'000);

// `length` random bytes behind the mark of a client-encrypted file.
QByteArray sealed(qsizetype length);

// A multipart upload of client-encrypted bytes to the conversation: its content type and body.
std::pair<QByteArray, QByteArray> uploadBody(const QByteArray& bytes, qint64 conversation);

} // namespace nerio::test
