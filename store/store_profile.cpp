#include "store.h"

#include "services/api.h"
#include "services/endpoints.h"
#include "services/tasks.h"

namespace nerio {

QCoro::Task<> Store::saveProfile(QString name, QString username, QString bio) {
    const QUuid epoch = m_generation;
    const Row reply = co_await guarded(this, call(endpoints::profileUpdate(name, username, bio)));
    if (m_generation == epoch)
        setUser(Row(reply.value().value(u"user").toObject()));
}

} // namespace nerio
