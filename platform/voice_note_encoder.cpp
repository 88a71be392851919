/*
 * Cuts incoming samples into frames, encodes them as AAC and puts the packets into an MPEG-4 file
 * through FFmpeg. The constructor sets up the container, the encoder and one reusable frame, then
 * opens the file and writes its header. write() fills that frame across calls and has
 * encodeFrame() send it whenever it is full. finish() sends the remainder, drains the encoder and
 * writes the trailer, after which no more sound is taken.
 */
#include "voice_note_encoder.h"

#include "platform/libav_support.h"
#include "services/errors.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <stdexcept>

namespace nerio {

using namespace libav;

namespace {

struct FormatContextDeleter {
    void operator()(AVFormatContext* format) const {
        // Freeing the context does not close its file, so that comes first. After finish() `pb` is
        // already null and this does nothing.
        avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

} // namespace

struct VoiceNoteEncoder::Codec {
    std::unique_ptr<AVFormatContext, FormatContextDeleter> format;
    CodecContext encoder;
    Frame frame;
    Packet packet;
    AVStream* stream = nullptr; // owned by `format`
};

VoiceNoteEncoder::VoiceNoteEncoder(const QString& path)
    : m_codec(std::make_unique<Codec>()) {
    silenceLog();
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        throw PlatformError(QStringLiteral("No AAC encoder is installed."));

    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "ipod",
                                         QFile::encodeName(path).constData()),
          "MPEG-4 audio file");
    // Owned from here on, so that a later step that throws still frees it.
    m_codec->format.reset(format);
    m_codec->stream = checkAllocated(avformat_new_stream(format, nullptr));

    m_codec->encoder.reset(checkAllocated(avcodec_alloc_context3(aac)));
    AVCodecContext* encoder = m_codec->encoder.get();
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP; // mono: planar and interleaved are the same
    encoder->sample_rate = sampleRate;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->bit_rate = bitRate;
    encoder->time_base = AVRational{1, sampleRate};
    // MPEG-4 keeps the codec's setup data in the file header, not in the packets. The encoder must
    // know this before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder, aac, nullptr), "AAC encoder");
    check(avcodec_parameters_from_context(m_codec->stream->codecpar, encoder), "AAC encoder");
    m_codec->stream->time_base = encoder->time_base;

    m_codec->frame.reset(checkAllocated(av_frame_alloc()));
    AVFrame* frame = m_codec->frame.get();
    frame->format = encoder->sample_fmt;
    frame->sample_rate = sampleRate;
    // Known only once the encoder is open.
    frame->nb_samples = encoder->frame_size;
    check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), "AAC encoder");
    check(av_frame_get_buffer(frame, 0), "AAC encoder");
    m_codec->packet.reset(checkAllocated(av_packet_alloc()));

    // Opened after the encoder is ready, so that a missing encoder leaves an existing file
    // untouched.
    check(avio_open(&format->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE),
          "Voice note file");
    check(avformat_write_header(format, nullptr), "Voice note file");
}

VoiceNoteEncoder::~VoiceNoteEncoder() = default;

void VoiceNoteEncoder::write(std::span<const float> samples) {
    if (m_finished)
        throw std::logic_error("VoiceNoteEncoder::write after finish");
    AVFrame* frame = m_codec->frame.get();
    const int frameSize = m_codec->encoder->frame_size;
    while (!samples.empty()) {
        // The encoder may still hold the buffer of the frame sent before; this gives the frame a
        // new one in that case, so that queued sound is not overwritten.
        if (m_framed == 0)
            check(av_frame_make_writable(frame), "AAC encoder");
        // With frames of 1024 and 1000 samples waiting, a call with 100 completes the frame with
        // 24 and starts the next with 76.
        const auto taken = std::min<qsizetype>(samples.size(), frameSize - m_framed);
        std::copy_n(samples.begin(), taken, reinterpret_cast<float*>(frame->data[0]) + m_framed);
        samples = samples.subspan(taken);
        m_framed += int(taken);
        m_samples += taken;
        if (m_framed == frameSize)
            encodeFrame(false);
    }
}

void VoiceNoteEncoder::finish() {
    if (m_finished)
        return;
    // Set before the work, so that a finish() that threw is not run again on a half-drained
    // encoder.
    m_finished = true;
    if (m_framed > 0)
        encodeFrame(false);
    encodeFrame(true);
    AVFormatContext* format = m_codec->format.get();
    // The trailer holds the index without which players cannot read the file. Closing here, not in
    // the deleter, lets a failed last write be reported.
    check(av_write_trailer(format), "Voice note file");
    check(avio_closep(&format->pb), "Voice note file");
}

// Encodes the frame being filled (its first m_framed samples), or with `last` drains the
// encoder, and writes what comes out.
void VoiceNoteEncoder::encodeFrame(bool last) {
    AVCodecContext* encoder = m_codec->encoder.get();
    AVFrame* frame = m_codec->frame.get();
    if (last) {
        check(avcodec_send_frame(encoder, nullptr), "AAC encoder");
    } else {
        frame->nb_samples = m_framed;
        // m_samples already counts this frame: after two full frames of 1024 it is 2048, and the
        // second starts at 1024.
        frame->pts = m_samples - m_framed;
        check(avcodec_send_frame(encoder, frame), "AAC encoder");
        m_framed = 0;
    }
    AVPacket* packet = m_codec->packet.get();
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        check(received, "AAC encoder");
        // Writing the header may have changed the stream's time base.
        av_packet_rescale_ts(packet, encoder->time_base, m_codec->stream->time_base);
        packet->stream_index = m_codec->stream->index;
        check(av_interleaved_write_frame(m_codec->format.get(), packet), "Voice note file");
    }
}

} // namespace nerio
