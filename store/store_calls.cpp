#include "store.h"

#include "platform/call_windows.h"
#include "platform/notifier.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/localization.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::refreshIncomingCalls() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::callsIncoming()));
    if (m_generation != epoch || !m_user)
        co_return;

    const QList<Row> ringing = reply.rows(u"calls");
    const auto listed = [&ringing](qint64 id) {
        return std::any_of(ringing.cbegin(), ringing.cend(),
                           [id](const Row& row) { return row.id() == id; });
    };
    if (m_incomingCall && !listed(m_incomingCall->id()))
        setIncomingCall(std::nullopt);

    // At most one call is announced per refresh; a further one waits for the next. A row
    // without an id of 1 or more names no call that could be joined (accepting it would place
    // an outgoing call instead), and is never offered.
    for (const Row& row : ringing) {
        if (row.id() < 1 || m_seenCalls.contains(row.id()))
            continue;
        m_seenCalls.insert(row.id());
        setIncomingCall(row);
        notify(localized(u"Incoming call"), Notifier::Kind::IncomingCall);
        break;
    }
}

void Store::acceptIncoming(const Row& incoming) {
    if (!m_user || incoming.id() < 1)
        return;
    const Row row = incoming; // the argument may be the published call itself
    setIncomingCall(std::nullopt);
    m_deps.callWindows.open(m_api->token(), row.integer(u"conversation_id"), row.string(u"kind"),
                            callerName(row), QString(), row.id());
}

QCoro::Task<> Store::declineIncoming(Row incoming) {
    co_await guarded(this, call(endpoints::callsDecline(incoming.id())));
    setIncomingCall(std::nullopt);
}

QCoro::Task<> Store::loadCalls() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::callsHistory()));
    if (m_generation == epoch)
        setCalls(reply.rows(u"calls"));
}

} // namespace nerio
