#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QSslServer;
class QSslSocket;

namespace nerio::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What the server answers to one request.
struct ScriptedReply {
    enum class Framing {
        Length,  // "Content-Length" and the body
        Chunked, // "Transfer-Encoding: chunked", the body in chunks, no length
        Stall,   // never answers; the connection stays open until the client gives up
        Trickle, // headers at once, then one body byte per `trickleInterval`, never ending
        Endless, // headers at once, then body bytes as fast as the client takes them
    };

    int status = 200;
    HeaderList headers;
    QByteArray body;
    Framing framing = Framing::Length;
    std::chrono::milliseconds trickleInterval{50};
    // How long the server waits before it answers.
    std::chrono::milliseconds delay{0};

    // A JSON body with "Content-Type: application/json".
    static ScriptedReply json(int status, const QByteArray& body);
    // A body of `size` bytes of 'x'.
    static ScriptedReply bytes(int status, qsizetype size);

    ScriptedReply&& withHeader(const QByteArray& name, const QByteArray& value) &&;
    ScriptedReply&& with(Framing framing) &&;
    ScriptedReply&& after(std::chrono::milliseconds wait) &&;
};

// One request exactly as it arrived.
struct RecordedRequest {
    QByteArray raw; // request line, headers and body, byte for byte
    QByteArray method;
    QByteArray target;  // path and query as on the request line
    HeaderList headers; // in the order sent
    QByteArray body;

    // The path without the query.
    QByteArray path() const;
    // The query as sent (the text after the first "?"), or a null array when there is no "?".
    QByteArray query() const;
    // The value of the first header of that name (any case), or a null array.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Header names in the order sent.
    QList<QByteArray> headerNames() const;
};

// An HTTPS/1.1 server on one loopback address that answers from a script and records every
// request. Each connection carries one request; replies end with "Connection: close". It makes its
// own certificate authority and a server certificate for its address, writes the authority to a PEM
// file and names that file in NERIO_EXTRA_CA_FILE, so clients made afterwards trust it the way the
// application trusts the development server.
//
// Give each test program its own address (127.0.0.31, .32, ...) so they can run together;
// port 443 needs root, which these machines have.
class ScriptedHttpsServer : public QObject {
    Q_OBJECT

public:
    explicit ScriptedHttpsServer(const QHostAddress& address, quint16 port = 443,
                                 QObject* parent = nullptr);
    ~ScriptedHttpsServer() override;

    bool isListening() const;
    // https://<address>, with the port when it is not 443.
    QUrl base() const;
    // The PEM file of the authority that signed the server's certificate.
    QString authorityFile() const;
    QSslCertificate authority() const;

    // The reply to every request whose path has no reply of its own.
    void setDefaultReply(ScriptedReply reply);
    // The reply to requests for `path` (without query).
    void setReply(const QByteArray& path, ScriptedReply reply);
    // Forgets the scripted replies and the recorded requests; holds no more bodies, and drops
    // the connections whose bodies it held.
    void reset();

    // While bodies are held, the server reads the head of each request and leaves its body in
    // the connection, beyond the first few KiB, as a server at the far end of a slow link has
    // it arrive: the client can hand over what the system's buffers take, then it waits.
    // Applies to connections made from then on.
    void holdBodies();
    // Reads up to `bytes` more of each held body.
    void readHeldBodies(qint64 bytes);
    // Reads the held bodies on to their end and answers them; holds no more bodies.
    void releaseBodies();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    // How many requests asked for `path`.
    int hits(const QByteArray& path) const;

private:
    void accept();
    void serve(QSslSocket* socket);
    void answer(QSslSocket* socket, const RecordedRequest& request);
    void changeHeldBodies(const std::function<void(QSslSocket&)>& change);

    QTemporaryDir m_folder;
    QSslCertificate m_authority;
    QSslServer* m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port;
    ScriptedReply m_defaultReply;
    QMap<QByteArray, ScriptedReply> m_replies;
    QList<RecordedRequest> m_requests;
    bool m_holdBodies = false;
};

} // namespace nerio::test
