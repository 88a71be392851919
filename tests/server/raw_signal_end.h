#pragma once

#include "tests/support/dev_server.h"

#include <QByteArray>
#include <QSslSocket>
#include <QString>
#include <QTest>
#include <QtEndian>

namespace nerio::test {

// The signalling socket spoken by hand over TLS, for what a well-behaved client never does:
// frames of any announced length, and not reading at all.
class RawSignalEnd {
public:
    RawSignalEnd(const DevServer& server, const QString& token, qint64 call) {
        m_socket.setSslConfiguration(server.sslConfiguration());
        m_socket.connectToHostEncrypted(server.baseUrl().host(), 443);
        const QByteArray host = server.baseUrl().host().toUtf8();
        m_socket.write("GET /web/call-signal?call_id=" + QByteArray::number(call) +
                       " HTTP/1.1\r\nHost: " + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\nOrigin: https://" +
                       host + "\r\nCookie: auth_token=" + token.toUtf8() + "\r\n\r\n");
    }

    // Whether the server switched the connection to the WebSocket protocol.
    bool upgraded() {
        QByteArray head;
        const bool complete = QTest::qWaitFor(
            [&] {
                head += m_socket.readAll();
                return head.contains("\r\n\r\n") ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            10'000);
        return complete && head.startsWith("HTTP/1.1 101");
    }
    // From now on the socket takes in only a few bytes and then reads no more.
    void stopReading() { m_socket.setReadBufferSize(4096); }
    void readAgain() {
        m_socket.setReadBufferSize(0);
        m_socket.readAll();
    }
    // The head of a masked text frame that announces `length` bytes, and `sent` of them.
    void sendFrameStart(quint64 length, qsizetype sent) {
        m_socket.write(frameHead(0x1, length) + QByteArray(sent, 'a'));
    }
    // A whole masked frame: 0x1 text, 0xA pong.
    static QByteArray frame(quint8 opcode, const QByteArray& payload) {
        QByteArray masked = payload;
        char* bytes = masked.data();
        for (qsizetype i = 0; i < masked.size(); ++i)
            bytes[i] = char(bytes[i] ^ mask[i % 4]);
        return frameHead(opcode, quint64(payload.size())) + masked;
    }
    void sendFrame(quint8 opcode, const QByteArray& payload) {
        m_socket.write(frame(opcode, payload));
    }
    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    // The system holds little of what is written and not yet sent.
    void keepSendBufferSmall() {
        m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    }
    // Bytes written that have not left this process yet.
    qint64 unsent() const { return m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite(); }
    // Masked pings with the longest payload a control frame may carry, as long as the socket
    // stays open, until `total` bytes have gone out; whether it was closed meanwhile.
    bool pingUntilClosed(qint64 total) {
        QByteArray ping("\x89\xfd\x01\x02\x03\x04", 6);
        ping.append(QByteArray(125, 'p'));
        const QByteArray pings = ping.repeated(8192);
        for (qint64 sent = 0; sent < total && isOpen(); sent += pings.size()) {
            m_socket.write(pings);
            if (!QTest::qWaitFor([this] { return m_socket.bytesToWrite() == 0; }, 10'000))
                break;
        }
        return closed();
    }
    bool closed() {
        return QTest::qWaitFor([this] { return !isOpen(); }, 20'000);
    }
    // The page goes: what was written is sent, then the connection closes.
    void leave() {
        m_socket.disconnectFromHost();
        closed();
    }
    bool isOpen() const { return m_socket.state() != QAbstractSocket::UnconnectedState; }

private:
    static constexpr char mask[] = "\x01\x02\x03\x04";

    static QByteArray frameHead(quint8 opcode, quint64 length) {
        QByteArray head(1, char(0x80 | opcode));
        if (length <= 125) {
            head.append(char(0x80 | length));
        } else if (length <= 0xffff) {
            head.append(char(0x80 | 126));
            const quint16 big = qToBigEndian(quint16(length));
            head.append(reinterpret_cast<const char*>(&big), sizeof big);
        } else {
            head.append(char(0x80 | 127));
            const quint64 big = qToBigEndian(length);
            head.append(reinterpret_cast<const char*>(&big), sizeof big);
        }
        return head + QByteArray(mask, 4);
    }

    QSslSocket m_socket;
};

} // namespace nerio::test
