#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QCoreApplication;

namespace nerio::devserver {

// A simulated failure of one endpoint: every request to it gets this status.
struct Fault {
    QString endpoint; // the name in api/<name>.php
    int status = 0;
    int retryAfter = -1; // seconds for a Retry-After header; -1 for none
};

// An account that start-up creates when it does not exist yet.
struct SeedAccount {
    QString username;
    QString password;
};

struct ServerOptions {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 443;
    QString dataFolder;
    QString publicUrl; // the https address that clients use, without a trailing slash
    QList<SeedAccount> seeds;
    QList<Fault> faults;
    QString controlSecret;                         // empty: the control endpoint is off
    std::chrono::milliseconds idleTimeout{30'000}; // an idle connection is closed after this
    std::chrono::milliseconds headTimeout{10'000}; // a request head must arrive whole within this
    int maxConnections = 256; // connections open at once; a further one waits for a place
};

// Reads the command line; on an error returns nothing and sets `error`.
std::optional<ServerOptions> parseOptions(const QStringList& arguments, QString& error);

// "endpoint=status[:retry-after]", e.g. "messages_send=429:30" or "conversations_list=503".
std::optional<Fault> parseFault(const QString& text);

} // namespace nerio::devserver
