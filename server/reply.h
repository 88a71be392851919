#pragma once

#include <QByteArray>
#include <QFile>
#include <QFuture>
#include <QHttpServerResponse>
#include <QList>

#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace nerio::devserver {

// What a route answers: a response at once, a stored file sent from disk piece by piece, or a
// response that is made once work on another thread has finished.
class Reply {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // An open file, sent as the body with its size as the length.
    struct File {
        std::unique_ptr<QFile> file;
        QByteArray mimeType;
        Headers headers;
    };

    // `finish` runs on the server's thread after `work` is done; what it throws is answered as
    // from any handler.
    struct Later {
        QFuture<void> work;
        std::function<QHttpServerResponse()> finish;
    };

    Reply(QHttpServerResponse response)
        : m_kind(std::move(response)) {}
    Reply(File file)
        : m_kind(std::move(file)) {}
    Reply(Later later)
        : m_kind(std::move(later)) {}

    std::variant<QHttpServerResponse, File, Later>& kind() { return m_kind; }

private:
    std::variant<QHttpServerResponse, File, Later> m_kind;
};

} // namespace nerio::devserver
