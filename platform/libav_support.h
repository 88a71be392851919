#pragma once

// Owners and error checks for FFmpeg's objects, shared by the voice note's encoder and decoder.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace nerio::libav {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// Keeps FFmpeg from printing anything: the application prints nothing.
void silenceLog();

// Throws PlatformError, naming `what` and FFmpeg's reason, for a negative FFmpeg result;
// returns other results.
int check(int result, const char* what);

// Throws PlatformError for an allocation that failed; returns the object.
void* checkAllocated(void* object);
template <typename T> T* checkAllocated(T* object) {
    return static_cast<T*>(checkAllocated(static_cast<void*>(object)));
}

} // namespace nerio::libav
