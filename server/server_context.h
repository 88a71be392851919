#pragma once

#include <QDateTime>
#include <QString>

namespace nerio::devserver {

class Database;
class FileStorage;
class People;
class Routes;
class Sessions;

// What every group of endpoints works with; owned by DevServer.
struct ServerContext {
    Database& database;
    Sessions& sessions;
    People& people;
    FileStorage& storage;
};

// A group of endpoints: adds its routes, whose handlers work with the context's parts.
class EndpointGroup {
public:
    explicit EndpointGroup(ServerContext context)
        : m_context(context) {}

protected:
    ServerContext m_context;
};

// Seconds since the epoch, the server's one notion of time.
inline qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// The date text of replies: ISO 8601 in UTC with whole seconds, e.g. 2026-05-01T09:30:00Z.
inline QString dateText(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

} // namespace nerio::devserver
