#pragma once

#include "server/server_options.h"

#include <QHash>
#include <QHttpServerResponse>

#include <optional>

namespace nerio::devserver {

class Routes;

// The simulated failures in force, by endpoint name.
class Faults {
public:
    explicit Faults(const QList<Fault>& initial);

    // The reply that replaces the endpoint's own, when a fault is set for it.
    std::optional<QHttpServerResponse> replyFor(const QString& endpoint) const;

    void set(const Fault& fault) { m_faults.insert(fault.endpoint, fault); }
    void clear(const QString& endpoint) { m_faults.remove(endpoint); }
    void clearAll() { m_faults.clear(); }

private:
    QHash<QString, Fault> m_faults;
};

// The control endpoints, for tests: only from loopback peers and only with the secret given
// on the command line, sent as "X-Control-Secret".
//   POST /control/fault {"endpoint": name, "status": 400..599, "retry_after": seconds}
//   POST /control/fault {"endpoint": name, "status": 0} clears that endpoint's fault
//   POST /control/clear clears every fault
class FaultControl {
public:
    FaultControl(Faults& faults, QString secret);
    void addRoutes(Routes& routes);

private:
    void authorise(const QHttpServerRequest& request) const;

    Faults& m_faults;
    QByteArray m_secretHash;
};

} // namespace nerio::devserver
