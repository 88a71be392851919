#include "pulse_microphone.h"

#include "platform/pulse_connection.h"

#include <chrono>
#include <utility>

namespace nerio {

namespace {

using namespace std::chrono_literals;

// Pieces of about this length keep the delay between the microphone and us short.
constexpr std::chrono::microseconds pieceLength = 20ms;

} // namespace

// The connection's thread runs every callback below, holding the loop's lock.
struct PulseMicrophone::Connection {
    Samples samples;
    Failed failed;
    pa_sample_spec format{};
    PulseConnection link{[this](pa_context* context) { openStream(context); },
                         [this] {
                             fail();
                         }};
    PulseStream stream;
    bool hasFailed = false;

    ~Connection() {
        // With the thread gone, the stream is ours to drop before the connection.
        link.stop();
        stream.reset();
    }

    void openStream(pa_context* context) {
        stream.reset(pa_stream_new(context, "Voice note", &format, nullptr));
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
        failed(link.errorText());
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
    m_connection->format = {PA_SAMPLE_FLOAT32NE, quint32(sampleRate), 1};
    m_connection->link.start();
}

PulseMicrophone::~PulseMicrophone() = default;

} // namespace nerio
