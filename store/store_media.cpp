#include "store.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::loadDevices() {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::devicesList()));
    if (m_generation == epoch)
        setDevices(reply.rows(u"devices"));
}

QCoro::Task<> Store::revokeDevice(Row device) {
    co_await guarded(this, call(endpoints::devicesRevoke(device.string(u"device_uid"))));
    co_await guarded(this, loadDevices());
}

} // namespace nerio
