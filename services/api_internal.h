#pragma once

// Shared by the sources of API; not part of its interface.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>

#include <memory>
#include <optional>

namespace nerio::detail {

struct DeleteReplyLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// A reply owned by the coroutine that waits for it.
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteReplyLater>;

// The reply body's top-level JSON object; nothing when the body is empty, not JSON, or not
// an object.
std::optional<QJsonObject> parseEnvelope(const QByteArray& body);

// An envelope's "ok": JSON true or a number equal to 1.
inline bool okIsTrue(const QJsonValue& ok) {
    return ok.isBool() ? ok.toBool() : (ok.isDouble() && ok.toDouble() == 1);
}

// The HTTP status of a reply, or nothing when it is not an HTTP reply.
std::optional<int> httpStatus(const QNetworkReply& reply);

} // namespace nerio::detail
