#pragma once

#include "platform/clock.h"

#include <QSslConfiguration>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace nerio {

// The environment variable that names a PEM file of further certificate authorities to trust,
// such as the development server's own.
inline constexpr char extraAuthorityVariable[] = "NERIO_EXTRA_CA_FILE";

// The TLS settings of every connection the client makes: the system's defaults (peer
// verification on) plus the certificates of the file named by NERIO_EXTRA_CA_FILE, when that
// variable is set. Read afresh on every call; an unreadable file adds nothing.
QSslConfiguration tlsConfiguration();

// How long a transfer may go quiet, and how long it may take in all, counted from the moment it
// is started. Quiet is a transfer that receives nothing and hands no body bytes to the
// connection, except while the whole body has been handed over and the answer has not begun:
// the body may then still be on its way, which the system does not tell, and only the limit of
// the whole transfer holds. Only time in which the thread's event loop ran counts (see
// LoopDeadline): a thread that was blocked is no sign of a silent server.
struct NetworkLimits {
    std::chrono::milliseconds idle{30'000};
    std::chrono::milliseconds whole{45'000};
};

// A network access manager set up as the client's one kind of session: no cookies stored or
// sent, no cache, redirects never followed, TLS from tlsConfiguration() (taken once, here),
// and every reply aborted when it exceeds `limits`, counted on `clock` (which must outlive the
// manager). Owned by `parent`.
QNetworkAccessManager* createNetworkManager(QObject* parent, NetworkLimits limits = {},
                                            Clock& clock = Clock::system());

// True when a reply of such a manager was aborted because it exceeded a limit.
bool transferTimedOut(const QNetworkReply& reply);

// True when the reply failed below HTTP (connection, TLS, time-out, a broken or cut-off
// reply); then no status or body of it may be trusted.
bool isTransportFailure(const QNetworkReply& reply);

// The text of a transport failure: a clear one for a time-out, in the interface language,
// else the platform's own.
QString transportFailureText(const QNetworkReply& reply);

} // namespace nerio
