#pragma once

#include <QString>

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <memory>

namespace nerio {

struct PulseStreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
using PulseStream = std::unique_ptr<pa_stream, PulseStreamDeleter>;

// A connection to the sound server (PulseAudio, or the PulseAudio service of PipeWire) with a
// thread of its own, libpulse's threaded loop. That thread runs every callback, holding the
// loop's lock; nothing here waits for the server.
class PulseConnection {
public:
    // `ready` runs once the server has answered, `failed` at most once, when the server turned
    // the connection down or went away.
    PulseConnection(std::function<void(pa_context*)> ready, std::function<void()> failed);
    // Stops the loop's thread, then drops the connection.
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts connecting. Throws PlatformError, with the server's text, when no server is to be
    // found.
    void start();

    // Ends the loop's thread: no callback runs once this has returned. Streams of the
    // connection are dropped after this and before the connection.
    void stop();

    // The server's text for its last failure.
    QString errorText() const;

private:
    static void onState(pa_context* context, void* self);

    std::function<void(pa_context*)> m_ready;
    std::function<void()> m_failed;
    struct LoopDeleter {
        void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
    };
    struct ContextDeleter {
        void operator()(pa_context* context) const {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    };
    std::unique_ptr<pa_threaded_mainloop, LoopDeleter> m_loop;
    std::unique_ptr<pa_context, ContextDeleter> m_context;
    bool m_running = false;
    bool m_failedOnce = false;
};

} // namespace nerio
