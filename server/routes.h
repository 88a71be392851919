#pragma once

#include "server/reply.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QList>
#include <QString>

#include <functional>

namespace nerio::devserver {

using Handler = std::function<Reply(const QHttpServerRequest&)>;

// The server's paths, each with the methods it answers and its largest request body.
class Routes {
public:
    struct Route {
        QHttpServerRequest::Methods methods;
        qsizetype maxBody = 0;
        Handler handler;
    };

    static constexpr qsizetype jsonBodyLimit = 2 * 1024 * 1024;

    void add(const QString& path, QHttpServerRequest::Methods methods, Handler handler,
             qsizetype maxBody = jsonBodyLimit) {
        m_exact.insert(path, Route{methods, maxBody, std::move(handler)});
    }
    // A route for every path below the prefix (which ends with "/").
    void addPrefix(const QString& prefix, QHttpServerRequest::Methods methods, Handler handler) {
        m_prefixes.append({prefix, Route{methods, jsonBodyLimit, std::move(handler)}});
    }

    // The largest body a request to the path may carry; the default for unknown paths.
    qsizetype bodyLimit(const QString& path) const {
        const Route* route = find(path);
        return route ? route->maxBody : jsonBodyLimit;
    }

    const Route* find(const QString& path) const {
        if (const auto it = m_exact.constFind(path); it != m_exact.cend())
            return &it.value();
        for (const auto& [prefix, route] : m_prefixes) {
            if (path.startsWith(prefix) && path.size() > prefix.size())
                return &route;
        }
        return nullptr;
    }

private:
    QHash<QString, Route> m_exact;
    QList<std::pair<QString, Route>> m_prefixes;
};

} // namespace nerio::devserver
