/*
 * Turns a voice note held in memory into mono 16-bit samples with FFmpeg's libraries.
 * decodeVoiceNote() has the container checked, then a Decoding opens it through MemoryFile, and
 * run() passes packets to the AAC decoder, frames to the resampler and the result to m_sound. The
 * output rate and the sample limit are set by startResampler() when the first frame arrives; from
 * then on full() ends the loops once the limit is reached. A stop request is noticed in the
 * reader's callbacks and between packets.
 */
#include "voice_note_decoder.h"

#include "platform/libav_support.h"
#include "services/errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace nerio {

using namespace libav;
using namespace voice_note_limits;

namespace {

constexpr int readSize = 4096;

// What the MPEG-4 reader reads from: the bytes in memory, nothing else. A stop ends every
// read from then on.
struct MemoryFile {
    QByteArrayView bytes;
    std::stop_token stop;
    qint64 position = 0;

    static int interrupted(void* opaque) {
        return static_cast<MemoryFile*>(opaque)->stop.stop_requested() ? 1 : 0;
    }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* file = static_cast<MemoryFile*>(opaque);
        if (file->stop.stop_requested())
            return AVERROR_EXIT;
        const qint64 left = file->bytes.size() - file->position;
        if (left <= 0)
            return AVERROR_EOF;
        const auto count = int(std::min<qint64>(left, size));
        std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
        file->position += count;
        return count;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* file = static_cast<MemoryFile*>(opaque);
        const qint64 size = file->bytes.size();
        qint64 target = 0;
        // AVSEEK_FORCE is a hint that may be combined with the mode, so it is masked out.
        // AVSEEK_SIZE asks for the size and must not move the position.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = file->position + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        // A target equal to the size is allowed; the next read then reports the end. This keeps
        // the position between 0 and the size, on which the copy in read() depends.
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        file->position = target;
        return target;
    }
};

// The reader never opens anything beyond the bytes it was given (another movie a reference
// names, a data file).
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        // avio_context_free() leaves the buffer alone. It is taken from the context because FFmpeg
        // may have replaced the one first given.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct InputDeleter {
    // With AVFMT_FLAG_CUSTOM_IO set, closing leaves the AVIOContext to its own owner.
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

// One decoding: the reader over the bytes, the AAC decoder and the mixer into mono 16-bit.
class Decoding {
public:
    Decoding(QByteArrayView m4a, std::stop_token stop, std::chrono::milliseconds longest)
        : m_file{m4a, std::move(stop)}
        , m_longest(longest) {
        silenceLog();
        auto* buffer = static_cast<uint8_t*>(checkAllocated(av_malloc(readSize)));
        m_io.reset(avio_alloc_context(buffer, readSize, 0, &m_file, &MemoryFile::read, nullptr,
                                      &MemoryFile::seek));
        // Nothing owns the buffer until the context exists, so it is freed by hand.
        if (!m_io) {
            av_free(buffer);
            checkAllocated(nullptr);
        }
        AVFormatContext* format = checkAllocated(avformat_alloc_context());
        format->pb = m_io.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = &refuseToOpen;
        format->interrupt_callback = {&MemoryFile::interrupted, &m_file};
        // Frees the context itself when it fails.
        const int opened =
            avformat_open_input(&format, nullptr, av_find_input_format("mp4"), nullptr);
        throwIfStopped();
        check(opened, "Voice note");
        m_format.reset(format);

        const AVCodec* aac = nullptr;
        m_stream =
            check(av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &aac, 0), "Voice note");
        const AVCodecParameters* parameters = format->streams[m_stream]->codecpar;
        if (parameters->codec_id != AV_CODEC_ID_AAC || !aac)
            throw PlatformError(QStringLiteral("The voice note holds no AAC sound."));
        m_decoder.reset(checkAllocated(avcodec_alloc_context3(aac)));
        // Carries over the setup stored in the file, which the decoder needs before it is opened.
        check(avcodec_parameters_to_context(m_decoder.get(), parameters), "AAC decoder");
        check(avcodec_open2(m_decoder.get(), aac, nullptr), "AAC decoder");
        m_packet.reset(checkAllocated(av_packet_alloc()));
        m_frame.reset(checkAllocated(av_frame_alloc()));
    }
    // The layout is filled only during run(), so a constructor that throws, and so never reaches
    // this destructor, leaves nothing of it behind.
    ~Decoding() { av_channel_layout_uninit(&m_inputLayout); }
    // The reader holds the address of m_file, so the object must stay where it was built. For the
    // same reason m_file is the first member and is destroyed last.
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    VoiceNoteSound run() {
        while (!full()) {
            throwIfStopped();
            const int read = av_read_frame(m_format.get(), m_packet.get());
            if (read == AVERROR_EOF)
                break;
            // A stop makes the reader fail with an error of its own, so the stop is looked for
            // before that error is judged.
            throwIfStopped();
            check(read, "Voice note");
            if (m_packet->stream_index == m_stream)
                decode(m_packet.get());
            av_packet_unref(m_packet.get());
        }
        // At the end of the file the decoder may still hold frames and the resampler samples. The
        // decoder is drained first, as its last frames pass through the resampler, which is null
        // if no frame ever came.
        if (!full())
            decode(nullptr);
        if (m_resampler && !full())
            convert(nullptr, 0);
        if (m_sound.samples.empty())
            throw PlatformError(QStringLiteral("The voice note holds no sound."));
        return std::move(m_sound);
    }

private:
    void throwIfStopped() const {
        if (m_file.stop.stop_requested())
            throw VoiceNoteDecodingStopped();
    }

    // A limit of 0 means not known yet, so nothing counts as full before the first frame.
    bool full() const { return m_limit > 0 && qint64(m_sound.samples.size()) >= m_limit; }

    // Feeds a packet (none: the end) and takes every frame that comes out. A damaged packet
    // is left out, as a player skips it.
    void decode(const AVPacket* packet) {
        const int sent = avcodec_send_packet(m_decoder.get(), packet);
        if (sent == AVERROR_INVALIDDATA)
            return;
        check(sent, "AAC decoder");
        // Frames are taken until the decoder wants more input; with output left waiting, the next
        // avcodec_send_packet() could answer EAGAIN, which is not handled above.
        while (!full()) {
            const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            if (received == AVERROR_INVALIDDATA)
                continue;
            check(received, "AAC decoder");
            take(*m_frame);
            av_frame_unref(m_frame.get());
        }
    }

    void take(const AVFrame& frame) {
        // The first frame fixes rate, format and layout. The resampler is set up for these alone
        // and would misread samples of another kind.
        if (!m_resampler)
            startResampler(frame);
        else if (frame.sample_rate != m_inputRate || frame.format != m_inputFormat ||
                 av_channel_layout_compare(&frame.ch_layout, &m_inputLayout) != 0)
            throw PlatformError(QStringLiteral("The voice note changes its sound midway."));
        convert(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    }

    void startResampler(const AVFrame& frame) {
        m_inputRate = frame.sample_rate;
        m_inputFormat = frame.format;
        // A copy of its own, as the frame is reused for the next output.
        check(av_channel_layout_copy(&m_inputLayout, &frame.ch_layout), "Voice note");
        if (m_inputRate <= 0)
            throw PlatformError(QStringLiteral("The voice note has no sample rate."));
        m_sound.sampleRate = std::min(m_inputRate, maximumRate);
        // The last frame is filled up beyond the note's end: the file says where the note ends.
        qint64 longest = m_longest.count() * m_sound.sampleRate / 1000;
        // The duration counts in time_base units and is converted to output samples. At 44,100 Hz,
        // 220,500 units of 1/44,100 s give 220,500 samples, or 5 s. Whole frames of 1,024 would
        // make 216 x 1,024 = 221,184, and convert() cuts the extra 684.
        const AVStream* stream = m_format->streams[m_stream];
        if (stream->duration > 0)
            longest = std::min<qint64>(longest, av_rescale_q(stream->duration, stream->time_base,
                                                             AVRational{1, m_sound.sampleRate}));
        // At least 1, because full() would take 0 as no limit.
        m_limit = std::max<qint64>(1, longest);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* resampler = nullptr;
        check(swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, m_sound.sampleRate,
                                  &m_inputLayout, AVSampleFormat(m_inputFormat), m_inputRate, 0,
                                  nullptr),
              "Voice note");
        // Owned before swr_init(), so that a failure there still frees it.
        m_resampler.reset(resampler);
        check(swr_init(resampler), "Voice note");
    }

    // Appends the mono samples of `count` input samples (none: what the mixer still holds).
    void convert(const uint8_t** input, int count) {
        // This is an upper bound that includes samples held back from earlier input, so the vector
        // is first made large enough and then cut to what was written.
        const int room = check(swr_get_out_samples(m_resampler.get(), count), "Voice note");
        if (room <= 0)
            return;
        std::vector<qint16>& samples = m_sound.samples;
        const size_t before = samples.size();
        samples.resize(before + size_t(room));
        auto* output = reinterpret_cast<uint8_t*>(samples.data() + before);
        const int converted = swr_convert(m_resampler.get(), &output, room, input, count);
        // A negative result is an error code. max() keeps it from turning into a huge size, and
        // the check below reports it.
        samples.resize(before + size_t(std::max(converted, 0)));
        check(converted, "Voice note");
        if (full())
            samples.resize(size_t(m_limit));
    }

    MemoryFile m_file;
    const std::chrono::milliseconds m_longest;
    std::unique_ptr<AVIOContext, IoContextDeleter> m_io;
    // After the reader's file, which it reads while it goes.
    std::unique_ptr<AVFormatContext, InputDeleter> m_format;
    CodecContext m_decoder;
    Packet m_packet;
    Frame m_frame;
    std::unique_ptr<SwrContext, ResamplerDeleter> m_resampler;
    // Zeroed so that the destructor can release it even when no frame arrived.
    AVChannelLayout m_inputLayout{};
    int m_inputRate = 0;
    int m_inputFormat = -1;
    int m_stream = -1;
    qint64 m_limit = 0; // samples; none until the rate is known
    VoiceNoteSound m_sound;
};

} // namespace

// `m4a` is only viewed, so its bytes must stay valid until this returns. The stop has no effect on
// the check of the tables, only on the decoding after it.
VoiceNoteSound decodeVoiceNote(QByteArrayView m4a, std::stop_token stop,
                               std::chrono::milliseconds longest) {
    // The tables are judged here, before the MPEG-4 reader builds its index from them.
    if (!isVoiceNoteAudio(m4a))
        throw PlatformError(QStringLiteral("The bytes are no voice note."));
    return Decoding(m4a, std::move(stop), longest).run();
}

} // namespace nerio
