#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

namespace nerio::devserver {

// When the client of one connection last did something: sent a byte, or took one of those
// sent to it. A byte is taken once the client's system has acknowledged it, which is looked
// at now and then while bytes are on their way.
class ClientActivity : public QObject {
    Q_OBJECT
public:
    // Bytes on their way are looked at more often for a shorter idle time.
    ClientActivity(QTcpSocket* socket, std::chrono::milliseconds idle, QObject* parent);

    // How long the client has done nothing.
    std::chrono::milliseconds quiet();
    // Bytes written to the connection that the client has not taken: those the socket holds
    // and those handed to the system.
    qint64 untaken() const;
    // Bytes the socket holds, not yet handed to the system.
    qint64 held() const;
    // Stops looking.
    void stop();

Q_SIGNALS:
    // The client did something: the idle time starts again.
    void active();

private:
    void received();
    void handed(qint64 bytes);
    // Looks whether the client has taken more bytes since the last look.
    void look();
    void touch();

    QTcpSocket* m_socket;
    QTimer m_watch;
    QElapsedTimer m_last;
    // Bytes handed to the system, and how many of them the client had taken at the last look.
    qint64 m_handed = 0;
    qint64 m_taken = 0;
};

} // namespace nerio::devserver
