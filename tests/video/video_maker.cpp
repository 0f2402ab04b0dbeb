/*
 * Turns raw RGB pictures, or a generated tone, into encoded media files through FFmpeg. The
 * constructor fixes the encoder, stream, container and RGB-to-YUV conversion in one State; each
 * push() then converts a picture, sends it to the encoder and lets drain() move ready packets to
 * the muxer. finish() sends the end-of-stream signal, drains what the encoder held back, and only
 * then writes the trailer. A picture handed in may therefore reach the file several pushes later.
 * Errors become exceptions through check() and fail(), and State's destructor releases whatever
 * had been built.
 */
#include "video_maker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace carousel::frames::testing {
namespace {

// Looks encoders up by library name, so FFmpeg's own default for a codec is not picked instead.
// The result is null when this FFmpeg build lacks the library; the constructor turns that into an
// exception, while have_encoder() just reports it.
const AVCodec* find_encoder(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::kH264:
            return avcodec_find_encoder_by_name("libx264");
        case VideoCodec::kHevc:
        case VideoCodec::kHevc10:
            return avcodec_find_encoder_by_name("libx265");
        case VideoCodec::kVp8:
            return avcodec_find_encoder_by_name("libvpx");
        case VideoCodec::kVp9:
            return avcodec_find_encoder_by_name("libvpx-vp9");
        case VideoCodec::kAv1:
            // SVT-AV1 is preferred and libaom is the fallback. The two take different option
            // names, so the constructor checks the name of the codec returned here.
            if (const AVCodec* svt = avcodec_find_encoder_by_name("libsvtav1")) return svt;
            return avcodec_find_encoder_by_name("libaom-av1");
    }
    return nullptr;
}

// An error of 0 means there is no FFmpeg code to explain, as with a failed allocation, and the
// message then ends after the text given.
[[noreturn]] void fail(const std::string& what, int error = 0) {
    std::string line = "video maker: " + what;
    if (error != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        line += std::string(": ") + text;
    }
    throw std::runtime_error(line);
}

// Only negative values are failures in FFmpeg. A positive status passes, which matters for
// avformat_write_header(), where both 0 and 1 mean success.
void check(int status, const char* what) {
    if (status < 0) fail(what, status);
}

// Gives the coefficients swscale converts with. They have to agree with the colorspace tag the
// constructor puts on the stream, or a player would undo a different matrix and shift the colours.
int sws_colourspace(ColourMatrix matrix) {
    switch (matrix) {
        case ColourMatrix::kBt601:
            return SWS_CS_ITU601;
        case ColourMatrix::kBt709:
            return SWS_CS_ITU709;
        case ColourMatrix::kBt2020:
            return SWS_CS_BT2020;
    }
    return SWS_CS_ITU709;
}

// Writes every packet the encoder has ready; returns at EAGAIN or the end.
void drain(AVCodecContext* encoder, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
    for (;;) {
        const int status = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder needs more input before it can give a packet; EOF comes only
        // after the null frame sent by finish(). Neither is an error, so both are handled before
        // check().
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        check(status, "encoding");
        // The encoder counts in its own time base, but the muxer may have replaced the stream's
        // while writing the header. With 1/30 for the encoder and 1/1000 for the stream, a
        // timestamp of 2 becomes 67.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's reference and leaves it blank, so the same packet
        // serves the next round without an unref here.
        check(av_interleaved_write_frame(format, packet), "writing a packet");
    }
}

}  // namespace

bool have_encoder(VideoCodec codec) { return find_encoder(codec) != nullptr; }

struct VideoMaker::State {
    VideoMakerOptions options;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<std::uint8_t> padded;  // a frame's RGB with room for swscale's reads past it
    int frames = 0;
    bool finished = false;

    // Also runs when the VideoMaker constructor throws halfway, since state_ is by then a complete
    // member. Any pointer may still be null, which FFmpeg's free functions accept; format is
    // tested because its pb is read.
    ~State() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            // avformat_free_context() does not close the output, so this must come first. After a
            // successful finish() pb is already null and the step is skipped.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

VideoMaker::VideoMaker(const VideoMakerOptions& options) : state_(std::make_unique<State>()) {
    // This level is global to the process, not to this maker.
    av_log_set_level(AV_LOG_ERROR);
    State& s = *state_;
    s.options = options;
    const AVCodec* codec = find_encoder(options.codec);
    if (codec == nullptr) fail("no encoder for this codec here");
    const std::string name = options.file.string();
    check(avformat_alloc_output_context2(&s.format, nullptr, nullptr, name.c_str()),
          "choosing the container");
    s.encoder = avcodec_alloc_context3(codec);
    if (s.encoder == nullptr) fail("out of memory");
    AVCodecContext* e = s.encoder;
    e->width = options.width_px;
    e->height = options.height_px;
    // One tick lasts one frame, so push() can use the plain frame count as a timestamp. At 30/1
    // the tick is 1/30 s and frame 45 starts at 1.5 s; at 30000/1001 the tick is 1001/30000 s.
    e->time_base = AVRational{options.frames_per_s_den, options.frames_per_s_num};
    e->framerate = AVRational{options.frames_per_s_num, options.frames_per_s_den};
    e->gop_size = options.gop_frames;
    // A negative value leaves the field alone, so the encoder's own default applies; 0 turns
    // B-frames off.
    if (options.b_frames >= 0) e->max_b_frames = options.b_frames;
    // Describes the pixels' shape without resampling: 320 stored columns at 4:3 are meant to be
    // shown about 427 wide.
    e->sample_aspect_ratio = AVRational{options.sar_num, options.sar_den};
    e->pix_fmt = options.codec == VideoCodec::kHevc10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    e->color_range = options.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // These are only tags for the decoder. The samples get the matching matrix from the scaler set
    // up at the end of this constructor.
    switch (options.matrix) {
        case ColourMatrix::kBt601:
            e->colorspace = AVCOL_SPC_SMPTE170M;
            e->color_primaries = AVCOL_PRI_SMPTE170M;
            break;
        case ColourMatrix::kBt709:
            e->colorspace = AVCOL_SPC_BT709;
            e->color_primaries = AVCOL_PRI_BT709;
            break;
        case ColourMatrix::kBt2020:
            e->colorspace = AVCOL_SPC_BT2020_NCL;
            e->color_primaries = AVCOL_PRI_BT2020;
            break;
    }
    switch (options.transfer) {
        case Transfer::kSdr:
            // SDR with BT.2020 is tagged with the BT.709 curve, as only BT.601 has its own case.
            e->color_trc =
                options.matrix == ColourMatrix::kBt601 ? AVCOL_TRC_SMPTE170M : AVCOL_TRC_BT709;
            break;
        case Transfer::kPq:
            e->color_trc = AVCOL_TRC_SMPTE2084;
            break;
        case Transfer::kHlg:
            e->color_trc = AVCOL_TRC_ARIB_STD_B67;
            break;
    }
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one
    // thread.
    e->thread_count = options.threads > 0
                          ? options.threads
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Such containers keep the codec's parameter sets in their header instead of in the packets.
    // The flag has to be set before the encoder is opened, because that is when the sets are
    // produced.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const std::string quality = std::to_string(options.quality);
    // Private options differ by encoder and must be set before avcodec_open2(). options.preset is
    // read for H.264 and HEVC only; the other codecs run at a fixed fast setting.
    switch (options.codec) {
        case VideoCodec::kH264:
            av_opt_set(e->priv_data, "preset",
                       options.preset.empty() ? "fast" : options.preset.c_str(), 0);
            av_opt_set(e->priv_data, "crf", quality.c_str(), 0);
            break;
        case VideoCodec::kHevc:
        case VideoCodec::kHevc10:
            av_opt_set(e->priv_data, "preset",
                       options.preset.empty() ? "fast" : options.preset.c_str(), 0);
            av_opt_set(e->priv_data, "crf", quality.c_str(), 0);
            av_opt_set(e->priv_data, "x265-params", "log-level=error", 0);
            break;
        case VideoCodec::kVp8:
        case VideoCodec::kVp9:
            // With a bit rate of zero, libvpx-vp9 lets the crf value alone govern quality. VP8
            // gets a non-zero rate further down.
            e->bit_rate = 0;
            av_opt_set(e->priv_data, "crf", quality.c_str(), 0);
            av_opt_set(e->priv_data, "deadline", "realtime", 0);
            av_opt_set(e->priv_data, "cpu-used", "8", 0);
            if (options.codec == VideoCodec::kVp9) av_opt_set(e->priv_data, "row-mt", "1", 0);
            // The VP8 encoder wants a bit rate ceiling beside its quality level.
            if (options.codec == VideoCodec::kVp8) e->bit_rate = 4000000;
            break;
        case VideoCodec::kAv1:
            if (std::strcmp(codec->name, "libsvtav1") == 0) {
                av_opt_set(e->priv_data, "preset", "12", 0);
            } else {
                av_opt_set(e->priv_data, "cpu-used", "8", 0);
                av_opt_set(e->priv_data, "usage", "realtime", 0);
            }
            av_opt_set(e->priv_data, "crf", quality.c_str(), 0);
            break;
    }
    check(avcodec_open2(e, codec, nullptr), "opening the encoder");

    s.stream = avformat_new_stream(s.format, nullptr);
    if (s.stream == nullptr) fail("out of memory");
    // Has to follow avcodec_open2(), since the parameters copied include the header data the
    // encoder generates on opening.
    check(avcodec_parameters_from_context(s.stream->codecpar, e), "stream parameters");
    // This is a request; avformat_write_header() may settle on another value, which is why drain()
    // rescales.
    s.stream->time_base = e->time_base;
    s.stream->avg_frame_rate = e->framerate;
    s.stream->sample_aspect_ratio = e->sample_aspect_ratio;
    // Whole turns such as 0 or 360 add no matrix. The pixels themselves are never rotated.
    if (options.rotation_deg % 360 != 0) {
        // A matrix set to an angle θ reads back (av_display_rotation_get) as a turn of -θ
        // counter-clockwise: players turn the stored picture θ clockwise.
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(s.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (matrix == nullptr) fail("out of memory");
        av_display_rotation_set(matrix, options.rotation_deg);
    }
    // Formats flagged NOFILE do their own output and must not be given a pb.
    if (!(s.format->oformat->flags & AVFMT_NOFILE))
        check(avio_open(&s.format->pb, name.c_str(), AVIO_FLAG_WRITE), "opening the file");
    // Everything about the stream, the rotation included, must be in place before this call.
    check(avformat_write_header(s.format, nullptr), "writing the header");

    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (s.frame == nullptr || s.packet == nullptr) fail("out of memory");
    s.frame->format = e->pix_fmt;
    s.frame->width = e->width;
    s.frame->height = e->height;
    s.frame->color_range = e->color_range;
    s.frame->colorspace = e->colorspace;
    s.frame->color_primaries = e->color_primaries;
    s.frame->color_trc = e->color_trc;
    s.frame->sample_aspect_ratio = e->sample_aspect_ratio;
    // The buffer's size and layout come from the format, width and height set above. This one
    // frame is reused for every push.
    check(av_frame_get_buffer(s.frame, 0), "a frame buffer");

    // Source and destination have the same size, so the filter matters only for the chroma planes,
    // which 4:2:0 halves in both directions.
    s.scaler = sws_getContext(e->width, e->height, AV_PIX_FMT_RGB24, e->width, e->height,
                              e->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                              nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) fail("no conversion from RGB to the encoder's pixels");
    const int* table = sws_getCoefficients(sws_colourspace(options.matrix));
    // Source RGB is full range; the destination's range as the stream says.
    sws_setColorspaceDetails(s.scaler, table, 1, table, options.full_range ? 1 : 0, 0, 1 << 16,
                             1 << 16);
}

// Exceptions must not leave a destructor, so they are swallowed. If an earlier finish() threw,
// finished is already true and only the release of State remains.
VideoMaker::~VideoMaker() {
    if (state_ && !state_->finished) {
        try {
            finish();
        } catch (const std::exception&) {
        }
    }
}

// The caller's buffer must hold width_px * height_px * 3 bytes without row padding; its length
// cannot be checked here. It is copied, so it may be reused once the call returns.
void VideoMaker::push(const std::uint8_t* rgb) {
    State& s = *state_;
    if (s.finished) fail("a frame pushed after finish()");
    // The encoder can still hold a reference to the previous picture, for lookahead or B-frames.
    // This call gives the frame a fresh buffer in that case, so the conversion below does not
    // overwrite a picture still waiting.
    check(av_frame_make_writable(s.frame), "a writable frame");
    const int stride = s.options.width_px * 3;
    // swscale reads up to 16 bytes past the last pixel with SIMD loads: a copy with room.
    const std::size_t bytes = static_cast<std::size_t>(stride) * s.options.height_px;
    // For 320 x 240 this is 230400 + 64 bytes. The size is the same on each call, so only the
    // first one allocates.
    s.padded.resize(bytes + 64);
    std::memcpy(s.padded.data(), rgb, bytes);
    const std::uint8_t* source = s.padded.data();
    sws_scale(s.scaler, &source, &stride, 0, s.options.height_px, s.frame->data, s.frame->linesize);
    // Timestamps run 0, 1, 2 and so on without gaps. The count goes up before the frame is sent,
    // so a frame the encoder refuses is still counted by frames().
    s.frame->pts = s.frames++;
    check(avcodec_send_frame(s.encoder, s.frame), "encoding a frame");
    // Draining after each send leaves the encoder room for the next frame, so the send above does
    // not have to deal with EAGAIN.
    drain(s.encoder, s.format, s.stream, s.packet);
}

void VideoMaker::finish() {
    State& s = *state_;
    if (s.finished) return;
    // Set before the work, so a failure below is not followed by a second flush from the
    // destructor. A repeated call returns quietly.
    s.finished = true;
    // A null frame marks the end of input; the encoder then releases its delayed pictures and
    // drain() runs to EOF.
    check(avcodec_send_frame(s.encoder, nullptr), "flushing the encoder");
    drain(s.encoder, s.format, s.stream, s.packet);
    check(av_write_trailer(s.format), "writing the index");
    // Closing flushes buffered bytes, so a late write error shows up here. It also nulls pb, which
    // tells ~State() there is nothing left to close.
    check(avio_closep(&s.format->pb), "closing the file");
}

int VideoMaker::frames() const { return state_->frames; }

// Encodes a mono 440 Hz sine in one pass: whole frames are generated, sent and drained in a loop,
// then the encoder is flushed. A duration of zero or less generates no samples.
void make_audio_file(const std::filesystem::path& file, double duration_s) {
    av_log_set_level(AV_LOG_ERROR);
    const std::string name = file.string();
    const std::string extension = file.extension().string();
    // The comparison is case-sensitive, and any other extension gets AAC.
    const bool flac = extension == ".mkv" || extension == ".flac";
    const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (codec == nullptr) fail("no audio encoder here");
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, nullptr, name.c_str()),
          "choosing the container");
    // These three are checked inside the try block, so that if one allocation fails the handler
    // frees the others.
    AVCodecContext* e = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    try {
        if (e == nullptr || frame == nullptr || packet == nullptr) fail("out of memory");
        e->sample_rate = 48000;
        // The two encoders take different sample types: 16-bit integers for FLAC, planar floats
        // for AAC. With one channel, all samples lie in data[0] either way.
        e->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&e->ch_layout, 1);
        e->bit_rate = flac ? 0 : 96000;
        e->time_base = AVRational{1, e->sample_rate};
        if (format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(e, codec, nullptr), "opening the audio encoder");
        AVStream* stream = avformat_new_stream(format, nullptr);
        if (stream == nullptr) fail("out of memory");
        check(avcodec_parameters_from_context(stream->codecpar, e), "stream parameters");
        stream->time_base = e->time_base;
        check(avio_open(&format->pb, name.c_str(), AVIO_FLAG_WRITE), "opening the file");
        check(avformat_write_header(format, nullptr), "writing the header");
        // frame_size is known only once the encoder is open; zero means it accepts any length, and
        // 1024 is then used.
        const int per_frame = e->frame_size > 0 ? e->frame_size : 1024;
        const auto total = static_cast<std::int64_t>(duration_s * e->sample_rate);
        // The last frame is filled completely, so the tone can run slightly long. One second at
        // 1024 samples a frame takes 47 frames, 48128 samples instead of 48000.
        for (std::int64_t at = 0; at < total; at += per_frame) {
            // The av_frame_unref() below resets these fields along with the buffer, so they are
            // set again for each frame.
            frame->nb_samples = per_frame;
            frame->format = e->sample_fmt;
            frame->sample_rate = e->sample_rate;
            check(av_channel_layout_copy(&frame->ch_layout, &e->ch_layout), "channel layout");
            check(av_frame_get_buffer(frame, 0), "an audio buffer");
            for (int i = 0; i < per_frame; ++i) {
                // The phase comes from the absolute position at + i, so the wave continues
                // smoothly across frames. The peak is 0.3 of full scale, about 9830 as a 16-bit
                // sample.
                const double v =
                    0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(at + i) / e->sample_rate);
                if (flac)
                    reinterpret_cast<std::int16_t*>(frame->data[0])[i] =
                        static_cast<std::int16_t>(v * 32767);
                else
                    reinterpret_cast<float*>(frame->data[0])[i] = static_cast<float>(v);
            }
            // The time base is one sample, so the position of the frame's first sample is its
            // timestamp.
            frame->pts = at;
            check(avcodec_send_frame(e, frame), "encoding audio");
            av_frame_unref(frame);
            for (;;) {
                const int status = avcodec_receive_packet(e, packet);
                if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
                check(status, "encoding audio");
                av_packet_rescale_ts(packet, e->time_base, stream->time_base);
                packet->stream_index = 0;
                check(av_interleaved_write_frame(format, packet), "writing audio");
            }
        }
        // Delivers the samples the encoder still holds; the loop below must empty it before the
        // trailer is written.
        check(avcodec_send_frame(e, nullptr), "flushing audio");
        for (;;) {
            const int status = avcodec_receive_packet(e, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
            check(status, "encoding audio");
            av_packet_rescale_ts(packet, e->time_base, stream->time_base);
            packet->stream_index = 0;
            check(av_interleaved_write_frame(format, packet), "writing audio");
        }
        check(av_write_trailer(format), "writing the index");
    } catch (...) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&e);
        // pb is still null if the failure came before the file was opened. The partly written file
        // stays on disk, and the exception goes on to the caller.
        if (format->pb != nullptr) avio_closep(&format->pb);
        avformat_free_context(format);
        throw;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&e);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

}  // namespace carousel::frames::testing
