#pragma once

#include "server/reply.h"
#include "server/server_options.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponse>

#include <memory>

namespace nerio::devserver {

// The development server: HTTPS, the JSON API, uploads, downloads, avatars and the
// call-room page, over one SQLite file and a folder of stored files.
class DevServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Opens (or creates) the data folder's database and storage; throws std::runtime_error.
    explicit DevServer(ServerOptions options, QObject* parent = nullptr);
    ~DevServer() override;

    // Prepares the certificates and listens. Throws std::runtime_error with the reason.
    void start();

    QString authorityFile() const { return m_authorityFile; }
    const ServerOptions& options() const { return m_options; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Reply respond(const QHttpServerRequest& request);
    void send(Reply reply, const QHttpServerRequest& request, QTcpSocket* socket);

    struct Parts;
    ServerOptions m_options;
    std::unique_ptr<Parts> m_parts;
    QString m_authorityFile;
};

} // namespace nerio::devserver
