#include "pulse_speaker.h"

#include "platform/pulse_connection.h"

#include <pulse/operation.h>

#include <algorithm>
#include <utility>

namespace nerio {

// The connection's thread runs every callback below, holding the loop's lock.
struct PulseSpeaker::Connection {
    VoiceNoteSound sound;
    Events events;
    PulseConnection link{[this](pa_context* context) { openStream(context); },
                         [this] {
                             fail();
                         }};
    PulseStream stream;
    size_t written = 0; // samples handed to the server
    bool draining = false;
    bool ended = false;

    ~Connection() {
        // With the thread gone, the stream is ours to drop before the connection.
        link.stop();
        stream.reset();
    }

    void openStream(pa_context* context) {
        const pa_sample_spec format{PA_SAMPLE_S16NE, quint32(sound.sampleRate), 1};
        stream.reset(pa_stream_new(context, "Voice note", &format, nullptr));
        if (!stream) {
            fail();
            return;
        }
        pa_stream_set_state_callback(stream.get(), &Connection::onStreamState, this);
        pa_stream_set_write_callback(stream.get(), &Connection::onWritable, this);
        // No output named: the server's default, as the desktop's sound settings chose it. The
        // server's own buffer sizes; it starts playing once its buffer is full or the sound
        // has all been handed over.
        if (pa_stream_connect_playback(stream.get(), nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0)
            fail();
    }

    void fail() {
        if (std::exchange(ended, true))
            return;
        events.failed(link.errorText());
    }

    // Hands over as much as the server asks for; after the last sample, waits for it to be
    // played.
    static void onWritable(pa_stream* stream, size_t bytes, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const std::vector<qint16>& samples = connection->sound.samples;
        const size_t count = std::min(bytes / sizeof(qint16), samples.size() - connection->written);
        if (count > 0) {
            if (pa_stream_write(stream, samples.data() + connection->written,
                                count * sizeof(qint16), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                connection->fail();
                return;
            }
            connection->written += count;
        }
        if (connection->written == samples.size() && !std::exchange(connection->draining, true)) {
            if (pa_operation* drain = pa_stream_drain(stream, &Connection::onDrained, self))
                pa_operation_unref(drain);
            else
                connection->fail();
        }
    }

    static void onDrained(pa_stream*, int success, void* self) {
        auto* connection = static_cast<Connection*>(self);
        if (!success) {
            connection->fail();
            return;
        }
        if (!std::exchange(connection->ended, true))
            connection->events.played();
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            connection->events.opened();
        else if (!PA_STREAM_IS_GOOD(state))
            connection->fail();
    }
};

PulseSpeaker::PulseSpeaker(VoiceNoteSound sound, Events events)
    : m_connection(std::make_unique<Connection>()) {
    m_connection->sound = std::move(sound);
    m_connection->events = std::move(events);
    m_connection->link.start();
}

PulseSpeaker::~PulseSpeaker() = default;

} // namespace nerio
