#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace nerio {

// Keeps one running client per user. The first launch takes a lock and listens on a local
// socket that only this user can reach; a later launch finds it there, hands over the links it
// was given (contact links from the command line or the desktop's URL handler) and exits.
//
// The lock (a lock on the file lockFile() names) stays taken until the process ends, also once
// this object is gone: a client still on its way out, whose socket has closed, is no room for a
// second one. The system lets go of it whichever way the process ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // A message larger than this is refused and its connection closed.
    static constexpr qint64 maximumMessageBytes = 64 * 1024;

    // `name` is the socket: a path, or a name Qt places in its own folder.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of this user's client: in XDG_RUNTIME_DIR when there is one, else a name
    // that carries the user id.
    static QString defaultName();

    QString name() const { return m_name; }

    // The file whose lock the running instance of `name` holds.
    static QString lockFile(const QString& name);

    // Takes the lock and starts listening unless another instance holds the lock or already
    // answers on the socket; a socket left behind by an instance that has gone is replaced.
    // True when this is now the instance that receives links.
    bool listen();
    bool isListening() const;

    // Hands `links` to the instance listening on `name` and waits for it to confirm that it
    // took them. False when nobody answers or the handover fails; never throws.
    static QCoro::Task<bool> forward(QString name, QStringList links);

    // What a launch goes on to do.
    enum class Launch {
        Run,         // this is now the instance that receives links
        HandedOver,  // the running instance took the links: this launch ends
        Unreachable, // another instance holds the socket but did not take the links: this
                     // launch ends too, as a second one would share the first one's data
    };
    // Listens, or else hands `links` to the instance that holds the socket.
    QCoro::Task<Launch> claim(QStringList links);

signals:
    // Another launch handed over its links (possibly none: it was started again plainly).
    void linksReceived(const QStringList& links);

private:
    bool takeLock();
    void releaseLock();
    void accept();
    void receive(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server;
    int m_lock = -1; // the locked file's descriptor, kept open until the process ends
};

} // namespace nerio
