#include "pulse_microphone.h"

#include "services/errors.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <utility>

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

PlatformError errorOf(pa_context* context) {
    return PlatformError(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
}

} // namespace

// The loop's thread runs every callback below, holding the loop's lock.
struct PulseMicrophone::Connection {
    Samples samples;
    Failed failed;
    pa_sample_spec format{};
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    bool running = false;
    bool hasFailed = false;

    ~Connection() {
        // With the thread gone, the stream and the context are ours to drop; what they report
        // while they go is no failure.
        if (running)
            pa_threaded_mainloop_stop(loop.get());
        if (stream)
            pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        if (context)
            pa_context_set_state_callback(context.get(), nullptr, nullptr);
        stream.reset();
        context.reset();
    }

    // Starts the connection; the server's answers are taken on the loop's thread.
    void start(int sampleRate) {
        format = {PA_SAMPLE_FLOAT32NE, quint32(sampleRate), 1};
        loop.reset(pa_threaded_mainloop_new());
        if (!loop)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Nerio"));
        if (!context)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        // Fails here, before any wait, when no server is to be found. The state callback comes
        // after, so that it only ever runs on the loop's thread, which starts below.
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw errorOf(context.get());
        pa_context_set_state_callback(context.get(), &Connection::onContextState, this);
        if (pa_threaded_mainloop_start(loop.get()) < 0)
            throw PlatformError(QStringLiteral("The sound server's connection could not be made."));
        running = true;
    }

    void openStream() {
        stream.reset(pa_stream_new(context.get(), "Voice note", &format, nullptr));
        if (!stream) {
            fail();
            return;
        }
        pa_stream_set_state_callback(stream.get(), &Connection::onStreamState, this);
        pa_stream_set_read_callback(stream.get(), &Connection::onReadable, this);
        pa_buffer_attr buffer{};
        buffer.maxlength = quint32(-1);
        buffer.tlength = buffer.prebuf = buffer.minreq = quint32(-1);
        buffer.fragsize = quint32(pa_usec_to_bytes(pa_usec_t(pieceLength.count()), &format));
        // No source named: the server's default, as the desktop's sound settings chose it.
        if (pa_stream_connect_record(stream.get(), nullptr, &buffer, PA_STREAM_ADJUST_LATENCY) < 0)
            fail();
    }

    void fail() {
        if (std::exchange(hasFailed, true))
            return;
        failed(QString::fromUtf8(pa_strerror(pa_context_errno(context.get()))));
    }

    static void onContextState(pa_context* context, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            connection->openStream();
        else if (!PA_CONTEXT_IS_GOOD(state))
            connection->fail();
    }

    static void onStreamState(pa_stream* stream, void* self) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            static_cast<Connection*>(self)->fail();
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
    m_connection->start(sampleRate);
}

PulseMicrophone::~PulseMicrophone() = default;

} // namespace nerio
