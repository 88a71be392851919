#include "pulse_microphone.h"

#include "services/errors.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>

namespace nerio {

namespace {

using namespace std::chrono_literals;

// Pieces of about this length keep the delay between the microphone and us short.
constexpr std::chrono::microseconds pieceLength = 20ms;

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

// Holds the loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

PlatformError errorOf(pa_context* context) {
    return PlatformError(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
}

} // namespace

// The loop's thread runs every callback below, holding the loop's lock.
struct PulseMicrophone::Connection {
    Samples samples;
    Failed failed;
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    bool running = false;
    bool ready = false; // failures from here on go to `failed`; before, the constructor throws

    ~Connection() {
        // With the thread gone, the stream and the context are ours to drop.
        if (running)
            pa_threaded_mainloop_stop(loop.get());
        stream.reset();
        context.reset();
    }

    void connect(int sampleRate) {
        loop.reset(pa_threaded_mainloop_new());
        if (!loop)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Nerio"));
        if (!context)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        pa_context_set_state_callback(context.get(), &Connection::signal, this);
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw errorOf(context.get());
        if (pa_threaded_mainloop_start(loop.get()) < 0)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        running = true;

        LoopLock lock(loop.get());
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context.get());
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                throw errorOf(context.get());
            pa_threaded_mainloop_wait(loop.get());
        }

        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, quint32(sampleRate), 1};
        stream.reset(pa_stream_new(context.get(), "Voice note", &format, nullptr));
        if (!stream)
            throw errorOf(context.get());
        pa_stream_set_state_callback(stream.get(), &Connection::onStreamState, this);
        pa_stream_set_read_callback(stream.get(), &Connection::onReadable, this);
        pa_buffer_attr buffer{};
        buffer.maxlength = quint32(-1);
        buffer.tlength = buffer.prebuf = buffer.minreq = quint32(-1);
        buffer.fragsize = quint32(pa_usec_to_bytes(pa_usec_t(pieceLength.count()), &format));
        // No source named: the server's default, as the desktop's sound settings chose it.
        if (pa_stream_connect_record(stream.get(), nullptr, &buffer, PA_STREAM_ADJUST_LATENCY) < 0)
            throw errorOf(context.get());
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream.get());
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                throw errorOf(context.get());
            pa_threaded_mainloop_wait(loop.get());
        }
        ready = true;
    }

    template <typename Object> static void signal(Object*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop.get(), 0);
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto* connection = static_cast<Connection*>(self);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED && connection->ready)
            connection->failed(
                QString::fromUtf8(pa_strerror(pa_context_errno(connection->context.get()))));
        signal(stream, self);
    }

    static void onReadable(pa_stream* stream, size_t, void* self) {
        auto* connection = static_cast<Connection*>(self);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // No data with a length is a hole in the stream: nothing to hand over.
            if (data)
                connection->samples(
                    std::span(static_cast<const float*>(data), bytes / sizeof(float)));
            pa_stream_drop(stream);
        }
    }
};

PulseMicrophone::PulseMicrophone(int sampleRate, Samples samples, Failed failed)
    : m_connection(std::make_unique<Connection>()) {
    m_connection->samples = std::move(samples);
    m_connection->failed = std::move(failed);
    m_connection->connect(sampleRate);
}

PulseMicrophone::~PulseMicrophone() = default;

} // namespace nerio
