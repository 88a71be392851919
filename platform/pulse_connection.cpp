#include "pulse_connection.h"

#include "services/errors.h"

#include <pulse/error.h>

#include <utility>

namespace nerio {

namespace {

PlatformError cannotConnect() {
    return PlatformError(QStringLiteral("The sound server's connection could not be made."));
}

} // namespace

PulseConnection::PulseConnection(std::function<void(pa_context*)> ready,
                                 std::function<void()> failed)
    : m_ready(std::move(ready))
    , m_failed(std::move(failed)) {
}

PulseConnection::~PulseConnection() {
    stop();
    // With the thread gone, the context is ours to drop; what it reports while it goes is no
    // failure.
    m_context.reset();
}

void PulseConnection::start() {
    m_loop.reset(pa_threaded_mainloop_new());
    if (!m_loop)
        throw cannotConnect();
    m_context.reset(pa_context_new(pa_threaded_mainloop_get_api(m_loop.get()), "Nerio"));
    if (!m_context)
        throw cannotConnect();
    // Fails here, before any wait, when no server is to be found. The state callback comes
    // after, so that it only ever runs on the loop's thread, which starts below.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PlatformError(errorText());
    pa_context_set_state_callback(m_context.get(), &PulseConnection::onState, this);
    if (pa_threaded_mainloop_start(m_loop.get()) < 0)
        throw cannotConnect();
    m_running = true;
}

void PulseConnection::stop() {
    if (std::exchange(m_running, false))
        pa_threaded_mainloop_stop(m_loop.get());
}

QString PulseConnection::errorText() const {
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context.get())));
}

void PulseConnection::onState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        connection->m_ready(context);
    else if (!PA_CONTEXT_IS_GOOD(state) && !std::exchange(connection->m_failedOnce, true))
        connection->m_failed();
}

} // namespace nerio
