#include "single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <QCoroLocalSocket>

#include <chrono>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nerio {

namespace {

using namespace std::chrono_literals;

constexpr quint32 messageMagic = 0x4e524c31; // "NRL1"
constexpr char receivedMark = '\x01';
constexpr auto connectTimeout = 2s;
constexpr auto confirmTimeout = 5s;

QByteArray encode(const QStringList& links) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << messageMagic << links;
    return message;
}

// Whether an instance accepts connections on `name` (the connection itself is enough: a
// listening socket completes it before the other side has looked at it).
bool answers(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool connected =
        probe.waitForConnected(int(std::chrono::milliseconds(connectTimeout).count()));
    probe.abort();
    return connected;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

// The lock is not let go here: see the class.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    const QString file = QStringLiteral("org.nerio.Messenger.instance");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return QDir(runtime).filePath(file);
    return file + u'-' + QString::number(::getuid());
}

QString SingleInstance::lockFile(const QString& name) {
    // Beside the socket, wherever Qt places it.
    const QString path = name + QStringLiteral(".lock");
    return QDir::isAbsolutePath(path) ? path : QDir(QDir::tempPath()).filePath(path);
}

bool SingleInstance::listen() {
    if (m_server->isListening())
        return true;
    // Ask first: listening with restricted access would silently take the socket's place.
    if (!takeLock() || answers(m_name)) {
        releaseLock();
        return false;
    }
    // A socket file left behind by an instance that ended without cleaning up.
    QLocalServer::removeServer(m_name);
    if (!m_server->listen(m_name)) {
        releaseLock();
        return false;
    }
    return true;
}

bool SingleInstance::takeLock() {
    if (m_lock >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFile(m_name));
    const int file = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        return false;
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        ::close(file);
        return false;
    }
    m_lock = file;
    return true;
}

void SingleInstance::releaseLock() {
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
}

bool SingleInstance::isListening() const {
    return m_server->isListening();
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(socket); });
        receive(socket);
    }
}

void SingleInstance::receive(QLocalSocket* socket) {
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_4);
    in.startTransaction();
    quint32 magic = 0;
    in >> magic;
    if (in.status() == QDataStream::Ok && magic != messageMagic) {
        socket->abort();
        return;
    }
    QStringList links;
    in >> links;
    if (!in.commitTransaction()) {
        if (in.status() != QDataStream::ReadPastEnd ||
            socket->bytesAvailable() > maximumMessageBytes)
            socket->abort();
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(QByteArray(1, receivedMark));
    socket->disconnectFromServer();
    emit linksReceived(links);
}

QCoro::Task<bool> SingleInstance::forward(QString name, QStringList links) {
    QLocalSocket socket;
    if (!co_await qCoro(socket).connectToServer(name, QIODevice::ReadWrite, connectTimeout))
        co_return false;
    // Links go only to this user's own instance, never to a socket someone else put there.
    if (!peerIsThisUser(socket))
        co_return false;
    const QByteArray message = encode(links);
    if (socket.write(message) != message.size())
        co_return false;
    const QByteArray answer = co_await qCoro(socket).read(1, confirmTimeout);
    co_return answer == QByteArray(1, receivedMark);
}

QCoro::Task<SingleInstance::Launch> SingleInstance::claim(QStringList links) {
    if (listen())
        co_return Launch::Run;
    const bool handed = co_await forward(m_name, std::move(links));
    co_return handed ? Launch::HandedOver : Launch::Unreachable;
}

} // namespace nerio
