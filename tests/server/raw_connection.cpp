/*
 * Opens a TLS connection on which a test writes its own HTTP bytes, and builds or picks apart such
 * bytes. The constructor only begins connecting. The waits run the event loop, which the socket
 * needs to make progress, and give up at a time limit. Content type and body of an upload come
 * back separately, so the caller writes the request head itself.
 */
#include "tests/server/raw_connection.h"

#include <QRandomGenerator>
#include <QTest>

namespace nerio::test {

RawConnection::RawConnection(const DevServer& server) {
    m_socket.setSslConfiguration(server.sslConfiguration());
    m_socket.connectToHostEncrypted(server.baseUrl().host(), 443);
}

bool RawConnection::encrypted() {
    return QTest::qWaitFor([this] { return m_socket.isEncrypted(); }, 10'000);
}

QByteArray RawConnection::untilClosed() {
    // Running out of time is no error here: whatever has arrived by then is returned.
    [[maybe_unused]] const bool closed = QTest::qWaitFor(
        [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    return m_socket.readAll();
}

QList<QByteArray> statuses(const QByteArray& bytes) {
    QList<QByteArray> found;
    // The prefix is 9 bytes long, so "HTTP/1.1 200 OK" yields "200".
    for (qsizetype at = bytes.indexOf("HTTP/1.1 "); at >= 0;
         at = bytes.indexOf("HTTP/1.1 ", at + 1))
        found.append(bytes.mid(at + 9, 3));
    return found;
}

bool answered(RawConnection& connection, int timeoutMs) {
    connection.write("GET /api/me.php HTTP/1.1\r\nHost: x\r\n\r\n");
    // Peeking keeps a partly arrived reply buffered until its body shows. Bytes left from an
    // earlier reply would come first and spoil the status check below.
    const bool whole = QTest::qWaitFor(
        [&] { return connection.socket().peek(1 << 16).contains("\"ok\":false"); }, timeoutMs);
    return whole && connection.socket().readAll().startsWith("HTTP/1.1 401");
}

QByteArray sealed(qsizetype length) {
    QByteArray bytes("NRENC1");
    QByteArray rest(length, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(rest.data()), rest.size() / 4);
    return bytes + rest;
}

std::pair<QByteArray, QByteArray> uploadBody(const QByteArray& bytes, qint64 conversation) {
    const QByteArray boundary = "nerio-test-boundary";
    const auto field = [&](const QByteArray& name, const QByteArray& value) -> QByteArray {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    return {"multipart/form-data; boundary=" + boundary,
            field("conversation_id", QByteArray::number(conversation)) +
                field("client_encrypted", "1") + "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                bytes + "\r\n--" + boundary + "--\r\n"};
}

} // namespace nerio::test
