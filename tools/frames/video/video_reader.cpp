#include "video_reader.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "../frames.h"
#include "../parallel.h"
#include "../sandbox.h"
#include "video_exchange.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <turbojpeg.h>

namespace carousel::frames {
namespace {

// The most a child may send: 3 GiB (a ten-minute clip at 30 frames a second sends grey frames
// of 320 x 180, 15 a second, and views of 512 x 288, 30 a second: about 1.1 GiB).
constexpr std::size_t kMaxStreamBytes = std::size_t{3} << 30;
// The views' JPEG quality: the pictures are made of them, and compressed again, far harder (a
// richly textured 1080p clip's pictures come out at quality 35 to stay within their cap).
// At 80 the views take 30 % less than at 90 (20 MiB in place of 28 for a 20-s 1080p clip), and
// the pictures made of them differ from those made at 90 by a PSNR of 38 dB.
constexpr int kViewQuality = 80;

// ---------------------------------------------------------------------------------------------
// The child's side: FFmpeg's demuxer and decoder, and what they make sent as records.

// The reader's reason for giving up on a file, sent as an error record.
struct ReadFailure {
    VideoExchangeError code;
    std::string line;
};

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// An FFmpeg call that ran out of memory ends the child as out of memory (the sandbox tells
// the parent), not as a damaged file.
void throw_if_out_of_memory(int status) {
    if (status == AVERROR(ENOMEM)) throw std::bad_alloc();
}

std::string seconds_text(double s) {
    std::ostringstream text;
    text.precision(s < 10 ? 2 : 3);
    text << s;
    return text.str();
}

// The container the file's first bytes announce: FFmpeg's demuxer for it, or null. Only these
// two demuxers are ever run on a user's file.
const char* container_of(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && head[0] == 0x1a && head[1] == 0x45 && head[2] == 0xdf && head[3] == 0xa3)
        return "matroska";
    if (size >= 8) {
        // An ISO/QuickTime file opens with a box: u32 size, then its type.
        static constexpr std::array<const char*, 6> kFirstBoxes = {"ftyp", "moov", "mdat",
                                                                   "free", "wide", "skip"};
        for (const char* box : kFirstBoxes)
            if (std::memcmp(head + 4, box, 4) == 0) return "mov";
    }
    return nullptr;
}

// Owns what FFmpeg allocates for one reading of the file.
struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;       // to the grey frames
    SwsContext* view_scaler = nullptr;  // to the views
    int rotation_deg = 0;               // clockwise
    double sar = 1;                     // pixel width / height
    double start_s = 0;                 // presentation time of the stream's first frame
    double frame_s = 1 / 30.0;          // a frame's nominal duration
    VideoInfo info;

    ~Decoder() {
        sws_freeContext(view_scaler);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    double seconds(std::int64_t ts) const {
        return static_cast<double>(ts) * av_q2d(stream->time_base);
    }
};

// The display rotation the stream stores, clockwise, to a quarter turn.
int stored_rotation(const AVStream* stream) {
    double clockwise = 0;
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix != nullptr && size >= 9 * sizeof(std::int32_t)) {
        std::int32_t m[9];
        std::memcpy(m, matrix, sizeof m);
        // The matrix's angle is counter-clockwise; players turn the picture the other way.
        const double counter_clockwise = av_display_rotation_get(m);
        if (std::isfinite(counter_clockwise)) clockwise = -counter_clockwise;
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        clockwise = std::atof(tag->value);  // older files: degrees clockwise
    }
    const long quarter = std::lround(clockwise / 90.0);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// Opens the file, finds its picture stream and opens a decoder for it; checks the limits.
// Throws ReadFailure.
void open(Decoder& d, const std::filesystem::path& file, const VideoLimits& limits, bool analysis,
          int threads) {
    std::uint8_t head[16] = {};
    std::size_t got = 0;
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(head), sizeof head);
        got = static_cast<std::size_t>(in.gcount());
    }
    const char* container = container_of(head, got);
    if (container == nullptr)
        throw ReadFailure{VideoExchangeError::kNotVideo,
                          "is not a video (neither MP4/MOV nor Matroska/WebM)"};
    const std::string name = file.string();
    int status =
        avformat_open_input(&d.format, name.c_str(), av_find_input_format(container), nullptr);
    throw_if_out_of_memory(status);
    if (status < 0)
        throw ReadFailure{VideoExchangeError::kNotVideo, "is not a video FFmpeg can read (" +
                                                             av_error_text(status) +
                                                             "); it may be damaged or cut short"};
    int best = -1;
    bool sound = false;
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        const AVStream* s = d.format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound = true;
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (s->disposition & AV_DISPOSITION_ATTACHED_PIC) || s->codecpar->width <= 0 ||
            s->codecpar->height <= 0)
            continue;
        const std::int64_t area = std::int64_t{s->codecpar->width} * s->codecpar->height;
        if (best < 0 || area > std::int64_t{d.format->streams[best]->codecpar->width} *
                                   d.format->streams[best]->codecpar->height)
            best = static_cast<int>(i);
    }
    if (best < 0)
        throw ReadFailure{VideoExchangeError::kNoPictures,
                          sound ? "holds sound only, no pictures" : "holds no picture stream"};
    d.stream = d.format->streams[best];
    for (unsigned i = 0; i < d.format->nb_streams; ++i)
        if (static_cast<int>(i) != best) d.format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = d.stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    d.info.codec = avcodec_get_name(par->codec_id);
    if (codec == nullptr)
        throw ReadFailure{
            VideoExchangeError::kUndecodable,
            "its pictures are in " + d.info.codec + ", which this FFmpeg cannot decode"};

    const int longer = std::max(par->width, par->height);
    if (longer > limits.max_side_px)
        throw ReadFailure{VideoExchangeError::kTooLarge,
                          "is " + std::to_string(par->width) + " x " + std::to_string(par->height) +
                              " pixels; at most " + std::to_string(limits.max_side_px) +
                              " on the longer side"};
    double duration_s = 0;
    if (d.stream->duration > 0)
        duration_s = d.seconds(d.stream->duration);
    else if (d.format->duration > 0)
        duration_s = static_cast<double>(d.format->duration) / AV_TIME_BASE;
    if (duration_s > limits.max_duration_s)
        throw ReadFailure{VideoExchangeError::kTooLarge,
                          "lasts " + seconds_text(duration_s) + " s; at most " +
                              seconds_text(limits.max_duration_s) + " s"};
    d.info.duration_s = duration_s;
    AVRational rate = d.stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = d.stream->r_frame_rate;
    d.info.frames_per_s = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (!(d.info.frames_per_s > 0 && d.info.frames_per_s < 1000)) d.info.frames_per_s = 0;
    d.frame_s = d.info.frames_per_s > 0 ? 1 / d.info.frames_per_s : 1 / 30.0;
    d.start_s = d.stream->start_time != AV_NOPTS_VALUE ? d.seconds(d.stream->start_time) : 0;

    d.rotation_deg = stored_rotation(d.stream);
    AVRational sar = av_guess_sample_aspect_ratio(d.format, d.stream, nullptr);
    d.sar = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1;
    if (!(d.sar > 0.1 && d.sar < 10)) d.sar = 1;

    d.codec = avcodec_alloc_context3(codec);
    if (d.codec == nullptr) throw std::bad_alloc();
    status = avcodec_parameters_to_context(d.codec, par);
    throw_if_out_of_memory(status);
    d.codec->pkt_timebase = d.stream->time_base;
    // Frame threads keep every core busy on a long-GOP stream; slice threads help the rest.
    d.codec->thread_count = std::clamp(threads, 1, 16);
    d.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (analysis) {
        // The turn is followed in small grey frames: frames nothing refers to need not be
        // decoded when there are more frames than wanted anyway, and the deblocking filter's
        // finish is lost in the scaling down.
        d.codec->skip_loop_filter = AVDISCARD_ALL;
        d.codec->flags2 |= AV_CODEC_FLAG2_FAST;
    }
    status = avcodec_open2(d.codec, codec, nullptr);
    throw_if_out_of_memory(status);
    // Its threads could not be started: that is the memory limit too.
    if (status == AVERROR(EAGAIN)) throw std::bad_alloc();
    if (status < 0)
        throw ReadFailure{
            VideoExchangeError::kUndecodable,
            "its " + d.info.codec + " stream cannot be decoded (" + av_error_text(status) + ")"};
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.packet == nullptr || d.frame == nullptr) throw std::bad_alloc();
}

// The size a stored w x h shows at: square pixels, turned by the rotation.
void displayed_size(const Decoder& d, int stored_w, int stored_h, int& w, int& h) {
    w = stored_w;
    h = stored_h;
    if (d.sar > 1)
        w = std::max(1, static_cast<int>(std::lround(stored_w * d.sar)));
    else if (d.sar < 1)
        h = std::max(1, static_cast<int>(std::lround(stored_h / d.sar)));
    if (d.rotation_deg == 90 || d.rotation_deg == 270) std::swap(w, h);
}

// The largest size of the displayed w x h's aspect within max_w x max_h, never larger.
void fit(int w, int h, int max_w, int max_h, int& out_w, int& out_h) {
    const double scale =
        std::min({1.0, static_cast<double>(max_w) / w, static_cast<double>(max_h) / h});
    out_w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, std::max(1, max_w));
    out_h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, std::max(1, max_h));
}

// Turns a w x h image of `channels` bytes a pixel clockwise by rotation_deg.
std::vector<std::uint8_t> rotate(const std::vector<std::uint8_t>& src, int w, int h, int channels,
                                 int rotation_deg) {
    if (rotation_deg == 0) return src;
    std::vector<std::uint8_t> dst(src.size());
    const int out_w = rotation_deg == 180 ? w : h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            if (rotation_deg == 90) {
                ox = h - 1 - y;
                oy = x;
            } else if (rotation_deg == 180) {
                ox = w - 1 - x;
                oy = h - 1 - y;
            } else {
                ox = y;
                oy = w - 1 - x;
            }
            std::memcpy(&dst[(static_cast<std::size_t>(oy) * out_w + ox) * channels],
                        &src[(static_cast<std::size_t>(y) * w + x) * channels],
                        static_cast<std::size_t>(channels));
        }
    }
    return dst;
}

int sws_matrix(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        default:
            return SWS_CS_ITU601;
    }
}

bool full_range(const AVFrame* frame) {
    if (frame->color_range == AVCOL_RANGE_JPEG) return true;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

// libswscale's converters write whole blocks of pixels, past a row's end: a plane of rows of a
// whole number of blocks, with room after the last.
struct PaddedPlane {
    PaddedPlane(int width_bytes, int rows)
        : row(static_cast<std::size_t>(width_bytes)),
          stride((row + 63) / 64 * 64),
          bytes(stride * static_cast<std::size_t>(rows) + 256),
          rows_(static_cast<std::size_t>(rows)) {}
    // Its rows packed, without the padding.
    std::vector<std::uint8_t> packed() && {
        for (std::size_t y = 1; y < rows_ && stride != row; ++y)
            std::memmove(bytes.data() + y * row, bytes.data() + y * stride, row);
        bytes.resize(row * rows_);
        return std::move(bytes);
    }
    std::size_t row, stride;
    std::vector<std::uint8_t> bytes;

private:
    std::size_t rows_;
};

SwsContext* scaler_for(SwsContext* scaler, int src_w, int src_h, AVPixelFormat src_format, int w,
                       int h, AVPixelFormat target, int flags) {
    scaler = sws_getCachedContext(scaler, src_w, src_h, src_format, w, h, target, flags, nullptr,
                                  nullptr, nullptr);
    if (scaler == nullptr)
        throw ReadFailure{VideoExchangeError::kUndecodable, std::string("its pixels (") +
                                                                av_get_pix_fmt_name(src_format) +
                                                                ") cannot be converted"};
    return scaler;
}

// The scaler's output of w x h pixels of one plane (grey or packed RGB, bytes_per_px each) from
// the source planes, src_h rows, in tightly packed rows.
std::vector<std::uint8_t> scaled_to_one_plane(SwsContext* scaler,
                                              const std::uint8_t* const source[],
                                              const int source_strides[], int src_h, int w, int h,
                                              int bytes_per_px) {
    PaddedPlane out(w * bytes_per_px, h);
    std::uint8_t* planes[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out.stride), 0, 0, 0};
    sws_scale(scaler, source, source_strides, 0, src_h, planes, strides);
    return std::move(out).packed();
}

// The frame (as stored) scaled to w x h grey pixels by area averaging, with the frame's matrix
// and range, in tightly packed rows.
std::vector<std::uint8_t> scaled_to_grey(SwsContext*& scaler, const AVFrame* frame, int w, int h) {
    scaler =
        scaler_for(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                   w, h, AV_PIX_FMT_GRAY8, SWS_AREA);
    const int* table = sws_getCoefficients(sws_matrix(frame->colorspace));
    // Grey out is full range, whatever the stream's range.
    sws_setColorspaceDetails(scaler, table, full_range(frame) ? 1 : 0, table, 1, 0, 1 << 16,
                             1 << 16);
    return scaled_to_one_plane(scaler, frame->data, frame->linesize, frame->height, w, h, 1);
}

// HDR to SDR. HLG is made to look right on an SDR display as it is: its signal is taken as
// it comes (BT.2020 primaries shown as BT.709's, a little less saturated). PQ encodes absolute
// light up to 10000 cd/m2: its signal is decoded to light (SMPTE ST 2084) with 203 cd/m2 as
// SDR white, converted from BT.2020 to BT.709 primaries, kept as it is up to 80% of white and
// rolled off smoothly above (an exponential approach to white, on the brightest channel so
// that colours keep their ratios), and encoded with the sRGB curve.
std::vector<std::uint8_t> pq_to_srgb(const std::vector<std::uint8_t>& rgb48, int w, int h) {
    static const std::vector<float> kLinear = [] {  // PQ code (16-bit) to light, SDR white 1
        std::vector<float> table(65536);
        const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                     c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
        for (int i = 0; i < 65536; ++i) {
            const double e = std::pow(i / 65535.0, 1 / m2);
            const double y = std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1 / m1);
            table[static_cast<std::size_t>(i)] = static_cast<float>(y * 10000 / 203);
        }
        return table;
    }();
    static const std::vector<std::uint8_t> kSrgb = [] {  // linear 0..1 in 4096 steps to sRGB
        std::vector<std::uint8_t> table(4097);
        for (int i = 0; i <= 4096; ++i) {
            const double l = i / 4096.0;
            const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(v * 255));
        }
        return table;
    }();
    constexpr float kToBt709[3][3] = {{1.6605f, -0.5876f, -0.0728f},
                                      {-0.1246f, 1.1329f, -0.0083f},
                                      {-0.0182f, -0.1006f, 1.1187f}};
    constexpr float kKnee = 0.8f;  // of SDR white: below it light is kept as it is
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
    const auto* in = reinterpret_cast<const std::uint16_t*>(rgb48.data());
    for (std::size_t i = 0; i < out.size(); i += 3) {
        float c[3], m[3];
        for (int k = 0; k < 3; ++k) c[k] = kLinear[in[i + static_cast<std::size_t>(k)]];
        for (int k = 0; k < 3; ++k)
            m[k] = std::max(0.0f,
                            kToBt709[k][0] * c[0] + kToBt709[k][1] * c[1] + kToBt709[k][2] * c[2]);
        const float peak = std::max({m[0], m[1], m[2]});
        const float gain =
            peak > kKnee
                ? (kKnee + (1 - kKnee) * (1 - std::exp(-(peak - kKnee) / (1 - kKnee)))) / peak
                : 1.0f;
        for (int k = 0; k < 3; ++k) {
            const float l = std::min(1.0f, m[k] * gain);
            out[i + static_cast<std::size_t>(k)] = kSrgb[static_cast<std::size_t>(l * 4096)];
        }
    }
    return out;
}

void fill_frame_info(Decoder& d, const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    d.info.bit_depth = desc != nullptr ? desc->comp[0].depth : 8;
    d.info.hdr =
        frame->color_trc == AVCOL_TRC_SMPTE2084 || frame->color_trc == AVCOL_TRC_ARIB_STD_B67;
    d.info.rotation_deg = d.rotation_deg;
    displayed_size(d, frame->width, frame->height, d.info.width_px, d.info.height_px);
}

// A decoded frame's presentation time from the stream's first frame's, s.
double frame_time(const Decoder& d, const AVFrame* frame) {
    const std::int64_t ts = frame->best_effort_timestamp;
    return ts == AV_NOPTS_VALUE ? -1 : d.seconds(ts) - d.start_s;
}

bool damaged(const AVFrame* frame) {
    return (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
}

void check_frame_limits(const AVFrame* frame, const VideoLimits& limits, double time_s) {
    if (std::max(frame->width, frame->height) > limits.max_side_px)
        throw ReadFailure{VideoExchangeError::kTooLarge,
                          "is " + std::to_string(frame->width) + " x " +
                              std::to_string(frame->height) + " pixels; at most " +
                              std::to_string(limits.max_side_px) + " on the longer side"};
    if (time_s > limits.max_duration_s)
        throw ReadFailure{VideoExchangeError::kTooLarge,
                          "lasts more than " + seconds_text(limits.max_duration_s) +
                              " s; at most " + seconds_text(limits.max_duration_s) + " s"};
}

// A stream none of whose frames decoded may have run out of memory inside the decoder, which
// does not always say so: the H.264 decoder drops a frame it gets no buffer for and goes on.
// While the decoder still holds what it has, a frame's worth more (8 MiB at least) that
// cannot be had means that memory, not the stream, is what failed.
void throw_if_no_room_for_a_frame(const Decoder& d) {
    const AVCodecParameters* par = d.stream->codecpar;
    const std::size_t frame_bytes = static_cast<std::size_t>(std::max(par->width, 1)) *
                                    static_cast<std::size_t>(std::max(par->height, 1)) * 4;
    void* room = av_malloc(std::max<std::size_t>(frame_bytes, std::size_t{8} << 20));
    if (room == nullptr) throw std::bad_alloc();
    av_free(room);
}

// What decode_frames does with a packet.
enum class PacketUse { kDecode, kSkip, kStop };

// Reads packets of the picture stream and hands each decoded frame to `take` (damaged ones
// too: damaged() tells them); returns at the end of the file, when `choose` says to stop (the
// frames in the decoder are taken first), or when `take` returns false. `choose` is told
// each packet before it is decoded and may change what the decoder skips. Counts packets
// that do not decode in `lost`, and where the last packet ends in `end_s`.
template <typename Take, typename Choose>
void decode_frames(Decoder& d, int& lost, double& end_s, Choose&& choose, Take&& take) {
    int read_errors = 0;
    bool flushing = false;
    for (;;) {
        if (!flushing) {
            const int status = av_read_frame(d.format, d.packet);
            throw_if_out_of_memory(status);
            if (status == AVERROR_EOF || status == AVERROR(EIO)) {
                flushing = true;
                avcodec_send_packet(d.codec, nullptr);
            } else if (status < 0) {
                // A damaged stretch the demuxer cannot get past for long: the file ends here.
                if (++read_errors > 64) {
                    flushing = true;
                    avcodec_send_packet(d.codec, nullptr);
                }
                continue;
            } else {
                read_errors = 0;
                if (d.packet->stream_index != d.stream->index) {
                    av_packet_unref(d.packet);
                    continue;
                }
                const PacketUse use = choose(static_cast<const AVPacket*>(d.packet));
                if (use == PacketUse::kStop) {
                    av_packet_unref(d.packet);
                    flushing = true;
                    avcodec_send_packet(d.codec, nullptr);
                } else if (use == PacketUse::kSkip) {
                    av_packet_unref(d.packet);
                    continue;
                } else {
                    if (d.packet->pts != AV_NOPTS_VALUE) {
                        const double lasts_s =
                            d.packet->duration > 0 ? d.seconds(d.packet->duration) : d.frame_s;
                        end_s = std::max(end_s, d.seconds(d.packet->pts) - d.start_s + lasts_s);
                    }
                    const int sent = avcodec_send_packet(d.codec, d.packet);
                    av_packet_unref(d.packet);
                    throw_if_out_of_memory(sent);
                    if (sent < 0 && sent != AVERROR(EAGAIN)) ++lost;
                }
            }
        }
        for (;;) {
            const int status = avcodec_receive_frame(d.codec, d.frame);
            if (status == AVERROR(EAGAIN)) break;
            if (status == AVERROR_EOF) return;
            throw_if_out_of_memory(status);
            if (status < 0) {
                ++lost;
                if (flushing) return;
                break;
            }
            const bool more = take(d.frame);
            av_frame_unref(d.frame);
            if (!more) return;
        }
    }
}

// A keyframe the container's index lists.
struct Keyframe {
    std::int64_t timestamp;  // as the index has it (what av_seek_frame takes)
    std::int64_t pos;        // its packet's place in the file, bytes
};

// The keyframes the container's index lists, in order (MP4/MOV list every sample; others may
// list none until read).
std::vector<Keyframe> indexed_keyframes(const Decoder& d) {
    std::vector<Keyframe> keyframes;
    const int entries = avformat_index_get_entries_count(d.stream);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(d.stream, i);
        if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) &&
            (keyframes.empty() ||
             (entry->timestamp > keyframes.back().timestamp && entry->pos > keyframes.back().pos)))
            keyframes.push_back({entry->timestamp, entry->pos});
    }
    return keyframes;
}

// How many decoders to run side by side, each on a stretch of the clip between keyframes, and
// with how many threads each. A stream of P-frames keeps only a few frame threads busy (each
// waits on the one before), so cores go further as more decoders: up to 1080p one thread
// each (measured: the least CPU time, and 270 MiB for 15 decoders of 1080p); larger frames
// three each, which holds the memory of the decoders' reference frames down.
void split_cores(std::size_t stretches, const Decoder& d, const VideoLimits& limits, int& decoders,
                 int& threads_each) {
    const int all = usable_cores();
    const AVCodecParameters* par = d.stream->codecpar;
    const std::int64_t area = std::int64_t{par->width} * par->height;
    const int per = area <= 1920 * 1088 ? 1 : 3;
    decoders = static_cast<int>(std::min<std::size_t>(stretches, std::max(1, all / per)));
    // Each decoder holds about its threads' frames and a GOP's references (16-bit samples at
    // most): all of them within a quarter of the memory limit, whatever the number of cores.
    const auto frame_bytes = static_cast<std::size_t>(area) * 3;
    const auto fits = [&](int n) {
        const int threads = std::max(1, all / n);
        return static_cast<std::size_t>(n) * frame_bytes * static_cast<std::size_t>(threads + 8) <=
               limits.memory_limit_bytes / 4;
    };
    while (decoders > 1 && !fits(decoders)) --decoders;
    decoders = std::clamp(decoders, 1, 16);
    // One decoder: a frame thread more than cores (as FFmpeg's own default), so that they are
    // kept busy while one waits on another (measured: 4K HEVC on 2 cores, 10.5 s, not 11.5).
    threads_each = std::clamp(decoders == 1 ? all + 1 : all / decoders, 1, 16);
}

// A grey frame kept, as the child holds it.
struct Kept {
    double time_s;
    std::vector<std::uint8_t> bytes;  // grey pixels
};

// Where a frame shown at time_s falls in slots of 1/per_s: its time taken half a frame on, so
// that a time rounded down by the container (milliseconds in Matroska) stays in its slot.
long slot_of(double time_s, double frame_s, double per_s) {
    return static_cast<long>(std::floor((time_s + 0.5 * frame_s) * per_s));
}

// The views of one decoder's frames: scaled to the pictures' size and compressed as they are
// stored (Y'CbCr 4:2:0), which is cheap; made sRGB only for the few views the pictures are made
// of (send_views).
class ViewMaker {
public:
    explicit ViewMaker(const ViewRequest& request)
        : max_width_px_(request.max_width_px), max_height_px_(request.max_height_px) {}
    ViewMaker(const ViewMaker&) = delete;
    ViewMaker& operator=(const ViewMaker&) = delete;
    ~ViewMaker() {
        if (compressor_ != nullptr) tjDestroy(compressor_);
        sws_freeContext(grey_scaler_);
    }
    bool wanted() const { return max_width_px_ > 0; }
    // The views' size as displayed: set from the first frame's info.
    int width_px = 0, height_px = 0;
    void fit_to(const VideoInfo& info) {
        if (wanted())
            fit(info.width_px, info.height_px, max_width_px_, max_height_px_, width_px, height_px);
    }

    // A frame's planes at the views' size, as stored (not turned), with what they are in.
    struct Planes {
        int width_px = 0, height_px = 0;  // of luma; chroma has half each way, rounded up
        std::vector<std::uint8_t> y, u, v;
        int matrix = 0;
        bool full_range = false, pq = false;
    };
    Planes planes(Decoder& d, const AVFrame* frame) {
        Planes out;
        out.width_px = d.rotation_deg % 180 == 0 ? width_px : height_px;
        out.height_px = d.rotation_deg % 180 == 0 ? height_px : width_px;
        const int w = out.width_px, h = out.height_px;
        const int chroma_w = (w + 1) / 2, chroma_h = (h + 1) / 2;
        // A frame of 8-bit 4:2:0 twice the views' size or more (its rows stored top down) is
        // halved first, as often as it is (each time a 2 x 2 average, which OpenCV does several
        // times faster than the scaler's area averaging does the whole way).
        const std::uint8_t* source[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
        int source_strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
        int source_w = frame->width, source_h = frame->height;
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const bool can_halve = (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
                               frame->linesize[0] > 0 && frame->linesize[1] > 0 &&
                               frame->linesize[2] > 0;
        for (int level = 0; can_halve && source_w >= 2 * w && source_h >= 2 * h &&
                            source_w % 4 == 0 && source_h % 4 == 0;
             level ^= 1) {
            for (int plane = 0; plane < 3; ++plane) {
                const int shift = plane == 0 ? 0 : 1;
                const cv::Mat from((source_h >> shift), (source_w >> shift), CV_8UC1,
                                   const_cast<std::uint8_t*>(source[plane]),
                                   static_cast<std::size_t>(source_strides[plane]));
                cv::Mat& to = halved_[level][plane];
                cv::resize(from, to, cv::Size(from.cols / 2, from.rows / 2), 0, 0, cv::INTER_AREA);
                source[plane] = to.data;
                source_strides[plane] = static_cast<int>(to.step);
            }
            source_w /= 2;
            source_h /= 2;
        }
        // Area averaging: every frame kept is scaled, so the cheap filter that does not alias.
        d.view_scaler = scaler_for(d.view_scaler, source_w, source_h, format, w, h,
                                   AV_PIX_FMT_YUV420P, SWS_AREA);
        out.matrix = sws_matrix(frame->colorspace);
        out.full_range = full_range(frame);
        out.pq = frame->color_trc == AVCOL_TRC_SMPTE2084;
        // The range as it is: the planes are kept as the stream has them.
        const int* table = sws_getCoefficients(out.matrix);
        const int range = out.full_range ? 1 : 0;
        sws_setColorspaceDetails(d.view_scaler, table, range, table, range, 0, 1 << 16, 1 << 16);
        PaddedPlane y(w, h), u(chroma_w, chroma_h), v(chroma_w, chroma_h);
        std::uint8_t* planes[4] = {y.bytes.data(), u.bytes.data(), v.bytes.data(), nullptr};
        int strides[4] = {static_cast<int>(y.stride), static_cast<int>(u.stride),
                          static_cast<int>(v.stride), 0};
        sws_scale(d.view_scaler, source, source_strides, 0, source_h, planes, strides);
        out.y = std::move(y).packed();
        out.u = std::move(u).packed();
        out.v = std::move(v).packed();
        return out;
    }

    // The view of a frame from its planes: turned as displayed, compressed.
    KeptView make(const Planes& planes, int rotation_deg, double time_s) {
        const int w = planes.width_px, h = planes.height_px;
        const int chroma_w = (w + 1) / 2, chroma_h = (h + 1) / 2;
        const std::vector<std::uint8_t> shown[3] = {
            rotate(planes.y, w, h, 1, rotation_deg),
            rotate(planes.u, chroma_w, chroma_h, 1, rotation_deg),
            rotate(planes.v, chroma_w, chroma_h, 1, rotation_deg)};
        const unsigned char* shown_planes[3] = {shown[0].data(), shown[1].data(), shown[2].data()};
        const int shown_chroma_w = (width_px + 1) / 2;
        int shown_strides[3] = {width_px, shown_chroma_w, shown_chroma_w};
        if (compressor_ == nullptr) compressor_ = tjInitCompress();
        if (compressor_ == nullptr) throw std::bad_alloc();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompressFromYUVPlanes(compressor_, shown_planes, width_px, shown_strides, height_px,
                                    TJSAMP_420, &jpeg, &size, kViewQuality, 0) != 0) {
            tjFree(jpeg);
            throw std::bad_alloc();  // it fails only for want of memory
        }
        KeptView view;
        view.time_s = time_s;
        view.width_px = width_px;
        view.height_px = height_px;
        view.matrix = planes.matrix;
        view.full_range = planes.full_range;
        view.pq = planes.pq;
        view.jpeg.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        return view;
    }

    // The grey frame w x h (as stored) from a frame's planes, when they are at least as large:
    // a far smaller image to scale than the frame.
    bool can_make_grey(int w, int h) const {
        return wanted() && std::min(width_px, height_px) >= std::min(w, h) &&
               std::max(width_px, height_px) >= std::max(w, h);
    }
    std::vector<std::uint8_t> grey(const Planes& planes, int w, int h) {
        grey_scaler_ = scaler_for(grey_scaler_, planes.width_px, planes.height_px, AV_PIX_FMT_GRAY8,
                                  w, h, AV_PIX_FMT_GRAY8, SWS_AREA);
        const std::uint8_t* const source[4] = {planes.y.data(), nullptr, nullptr, nullptr};
        const int source_strides[4] = {planes.width_px, 0, 0, 0};
        std::vector<std::uint8_t> grey =
            scaled_to_one_plane(grey_scaler_, source, source_strides, planes.height_px, w, h, 1);
        // Video's range, 16-235, made full as the frame's own scaling to grey makes it.
        static const std::array<std::uint8_t, 256> kFullRange = [] {
            std::array<std::uint8_t, 256> levels{};
            for (int i = 0; i < 256; ++i)
                levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(std::lround((i - 16) * 255.0 / 219)), 0, 255));
            return levels;
        }();
        if (!planes.full_range)
            for (std::uint8_t& level : grey) level = kFullRange[level];
        return grey;
    }

private:
    int max_width_px_, max_height_px_;
    // A frame's planes halved: by turns, the last halving's and the one before.
    cv::Mat halved_[2][3];
    tjhandle compressor_ = nullptr;
    SwsContext* grey_scaler_ = nullptr;
};

// What the analysis of one stretch of the clip found.
struct AnalysisStretch {
    std::vector<Kept> frames;
    std::vector<KeptView> views;
    int lost = 0;
    double end_s = 0;
    bool have_info = false;
    VideoInfo info;
    int stored_w = 0, stored_h = 0;
};

// Pass 1 over the stretch from the keyframe at decode time `from` (none: the start) to the
// one at `to` (none: the end): the frames shown from the first keyframe's time up to the
// second's. Past `to`, the packets shown before it (an open GOP's leading frames) are decoded
// too, so that the stretches meet without a gap.
void analyse_stretch(const std::filesystem::path& file, const VideoLimits& limits,
                     std::optional<Keyframe> from, std::optional<Keyframe> to, int threads,
                     int max_side_px, double max_frames_per_s, const ViewRequest& views_asked,
                     AnalysisStretch& out) {
    ViewMaker views(views_asked);
    Decoder d;
    open(d, file, limits, true, threads);
    // Frames nothing refers to need not be decoded when there are more than wanted anyway.
    const double wanted_per_s =
        views.wanted() ? std::max(max_frames_per_s, views_asked.max_per_s) : max_frames_per_s;
    if (d.info.frames_per_s > 1.5 * wanted_per_s) d.codec->skip_frame = AVDISCARD_NONREF;
    if (from && av_seek_frame(d.format, d.stream->index, from->timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        throw ReadFailure{VideoExchangeError::kUndecodable, "cannot be read from its keyframes"};
    std::optional<std::int64_t> low_pts, high_pts;
    bool past_end = false;
    long last_slot = -1, last_view_slot = -1;
    int grey_w = 0, grey_h = 0, stored_w = 0, stored_h = 0;
    decode_frames(
        d, out.lost, out.end_s,
        [&](const AVPacket* packet) {
            // The seek may land on an earlier keyframe (the index's timestamps and the seek's
            // need not agree): packets before this stretch's keyframe are passed over.
            if (from && !low_pts) {
                if (!(packet->flags & AV_PKT_FLAG_KEY) || packet->pos < from->pos ||
                    packet->pts == AV_NOPTS_VALUE)
                    return PacketUse::kSkip;
                low_pts = packet->pts;
            }
            // The next stretch's keyframe, known by its place in the file (the index's
            // timestamps and the packets' need not agree).
            if (to && !past_end && (packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= to->pos) {
                past_end = true;
                high_pts = packet->pts;
                return packet->pts == AV_NOPTS_VALUE ? PacketUse::kStop : PacketUse::kDecode;
            }
            if (past_end && (packet->pts == AV_NOPTS_VALUE || packet->pts >= *high_pts))
                return PacketUse::kStop;
            return PacketUse::kDecode;
        },
        [&](const AVFrame* frame) {
            const std::int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE &&
                ((low_pts && pts < *low_pts) || (high_pts && pts >= *high_pts)))
                return true;  // another stretch's frame
            if (damaged(frame)) {
                ++out.lost;
                return true;
            }
            const double t = frame_time(d, frame);
            check_frame_limits(frame, limits, t);
            if (!out.have_info) {
                out.have_info = true;
                fill_frame_info(d, frame);
                out.info = d.info;
                out.stored_w = frame->width;
                out.stored_h = frame->height;
                fit(d.info.width_px, d.info.height_px, max_side_px, max_side_px, grey_w, grey_h);
                views.fit_to(d.info);
                stored_w = d.rotation_deg % 180 == 0 ? grey_w : grey_h;
                stored_h = d.rotation_deg % 180 == 0 ? grey_h : grey_w;
            }
            if (t < 0) return true;
            const long slot = slot_of(t, d.frame_s, max_frames_per_s);
            const long view_slot = slot_of(t, d.frame_s, views_asked.max_per_s);
            const bool grey_due = slot > last_slot;
            const bool view_due = views.wanted() && view_slot > last_view_slot;
            // The frame scaled once to the views' size where it is needed there; the grey frame
            // from that, where large enough.
            std::optional<ViewMaker::Planes> planes;
            if (view_due || (grey_due && views.can_make_grey(stored_w, stored_h)))
                planes = views.planes(d, frame);
            if (grey_due) {
                std::vector<std::uint8_t> grey =
                    planes ? views.grey(*planes, stored_w, stored_h)
                           : scaled_to_grey(d.scaler, frame, stored_w, stored_h);
                out.frames.push_back({t, rotate(grey, stored_w, stored_h, 1, d.rotation_deg)});
                last_slot = slot;
            }
            if (view_due) {
                out.views.push_back(views.make(*planes, d.rotation_deg, t));
                last_view_slot = view_slot;
            }
            return true;
        });
    if (!out.have_info) throw_if_no_room_for_a_frame(d);
    out.end_s = std::max(out.end_s, out.frames.empty() ? 0.0 : out.frames.back().time_s);
}

void read_analysis(const std::filesystem::path& file, int max_side_px, double max_frames_per_s,
                   const ViewRequest& views, const VideoLimits& limits, const SendBytes& send) {
    std::vector<std::uint8_t> out;
    VideoExchangeWriter writer(out);
    try {
        std::vector<Keyframe> keyframes;
        // Stretches of whole GOPs, decoded side by side: a P-frame stream's decoder leaves
        // most cores idle.
        int decoders = 1, threads_each = usable_cores();
        {
            Decoder probe;
            open(probe, file, limits, true, 1);
            keyframes = indexed_keyframes(probe);
            if (keyframes.size() >= 4)
                split_cores(keyframes.size() / 2, probe, limits, decoders, threads_each);
        }
        std::vector<AnalysisStretch> stretches(static_cast<std::size_t>(decoders));
        run_parallel(decoders, [&](int i) {
            std::optional<Keyframe> from, to;
            const std::size_t n = keyframes.size(), k = static_cast<std::size_t>(i);
            if (i > 0) from = keyframes[k * n / static_cast<std::size_t>(decoders)];
            if (i + 1 < decoders) to = keyframes[(k + 1) * n / static_cast<std::size_t>(decoders)];
            analyse_stretch(file, limits, from, to, threads_each, max_side_px, max_frames_per_s,
                            views, stretches[k]);
        });
        const AnalysisStretch* first = nullptr;
        for (const AnalysisStretch& stretch : stretches)
            if (stretch.have_info && first == nullptr) first = &stretch;
        if (first == nullptr)
            throw ReadFailure{VideoExchangeError::kNoFrames,
                              "holds a picture stream of which no frame decodes"};
        writer.info(first->info, first->stored_w, first->stored_h);
        int lost = 0;
        double end_s = 0;
        const double frame_s = first->info.frames_per_s > 0 ? 1 / first->info.frames_per_s : 0;
        int grey_w = 0, grey_h = 0;
        fit(first->info.width_px, first->info.height_px, max_side_px, max_side_px, grey_w, grey_h);
        for (const AnalysisStretch& stretch : stretches) {
            lost += stretch.lost;
            end_s = std::max(end_s, stretch.end_s);
        }
        // The stretches' frames, then their views, in order. Where two stretches meet, both
        // may have one of the same slot.
        const auto send_kept = [&](auto AnalysisStretch::*kept, double per_s, const auto& write) {
            double last_s = -1;
            long last_slot = -1;
            for (const AnalysisStretch& stretch : stretches) {
                for (const auto& one : stretch.*kept) {
                    const long slot = slot_of(one.time_s, frame_s, per_s);
                    if (one.time_s <= last_s || slot <= last_slot) continue;
                    write(one);
                    send(out);
                    last_s = one.time_s;
                    last_slot = slot;
                }
            }
            end_s = std::max(end_s, last_s);
        };
        send_kept(&AnalysisStretch::frames, max_frames_per_s, [&](const Kept& one) {
            writer.frame(one.time_s, static_cast<std::uint32_t>(grey_w),
                         static_cast<std::uint32_t>(grey_h), 1, one.bytes.data());
        });
        send_kept(&AnalysisStretch::views, views.max_per_s,
                  [&](const KeptView& one) { writer.view(one); });
        writer.summary(static_cast<std::uint32_t>(lost), end_s);
        writer.end();
    } catch (const ReadFailure& failure) {
        writer.error(failure.code, failure.line);
    }
    send(out);
}

// The second child: `views` opened, in order, as frames in sRGB.
void send_views(const std::vector<const KeptView*>& views, const SendBytes& send) {
    std::vector<std::uint8_t> out;
    VideoExchangeWriter writer(out);
    try {
        const KeptView& first = *views.front();
        VideoInfo info;
        info.width_px = first.width_px;
        info.height_px = first.height_px;
        info.codec = "jpeg";
        writer.info(info, first.width_px, first.height_px);
        send(out);
        // Opened on the cores, every worker's in turn (k, k + workers, ...), then sent in order.
        const int w = first.width_px, h = first.height_px;
        const int chroma_w = (w + 1) / 2, chroma_h = (h + 1) / 2;
        std::vector<std::vector<std::uint8_t>> opened(views.size());
        const int workers = static_cast<int>(
            std::clamp<std::size_t>(static_cast<std::size_t>(usable_cores()), 1, views.size()));
        run_parallel(workers, [&](int worker) {
            tjhandle decompressor = tjInitDecompress();
            if (decompressor == nullptr) throw std::bad_alloc();
            std::unique_ptr<void, int (*)(tjhandle)> owned(decompressor, tjDestroy);
            struct OwnedScaler {
                SwsContext* context = nullptr;
                ~OwnedScaler() { sws_freeContext(context); }
            } scaler;
            std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h),
                u(static_cast<std::size_t>(chroma_w) * chroma_h), v(u.size());
            for (std::size_t k = static_cast<std::size_t>(worker); k < views.size();
                 k += static_cast<std::size_t>(workers)) {
                const KeptView& view = *views[k];
                int jpeg_w = 0, jpeg_h = 0, subsampling = 0, colours = 0;
                unsigned char* planes[3] = {y.data(), u.data(), v.data()};
                int strides[3] = {w, chroma_w, chroma_w};
                if (tjDecompressHeader3(decompressor, view.jpeg.data(),
                                        static_cast<unsigned long>(view.jpeg.size()), &jpeg_w,
                                        &jpeg_h, &subsampling, &colours) != 0 ||
                    jpeg_w != w || jpeg_h != h || view.width_px != w || view.height_px != h ||
                    subsampling != TJSAMP_420 ||
                    tjDecompressToYUVPlanes(decompressor, view.jpeg.data(),
                                            static_cast<unsigned long>(view.jpeg.size()), planes, w,
                                            strides, h, TJFLAG_ACCURATEDCT) != 0)
                    throw ReadFailure{VideoExchangeError::kUndecodable,
                                      "the reader kept a frame that does not decode"};
                // Its planes in sRGB, with their matrix and range, the chroma interpolated well.
                constexpr int kFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
                const int bytes_per_px = view.pq ? 6 : 3;
                scaler.context =
                    scaler_for(scaler.context, w, h, AV_PIX_FMT_YUV420P, w, h,
                               view.pq ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24, kFlags);
                const int* table = sws_getCoefficients(view.matrix);
                sws_setColorspaceDetails(scaler.context, table, view.full_range ? 1 : 0, table, 1,
                                         0, 1 << 16, 1 << 16);
                const std::uint8_t* const source[4] = {y.data(), u.data(), v.data(), nullptr};
                const int source_strides[4] = {w, chroma_w, chroma_w, 0};
                opened[k] = scaled_to_one_plane(scaler.context, source, source_strides, h, w, h,
                                                bytes_per_px);
                if (view.pq) opened[k] = pq_to_srgb(opened[k], w, h);
            }
        });
        double end_s = 0;
        for (std::size_t k = 0; k < views.size(); ++k) {
            writer.frame(views[k]->time_s, static_cast<std::uint32_t>(w),
                         static_cast<std::uint32_t>(h), 3, opened[k].data());
            send(out);
            std::vector<std::uint8_t>().swap(opened[k]);
            end_s = std::max(end_s, views[k]->time_s);
        }
        writer.summary(0, end_s);
        writer.end();
    } catch (const ReadFailure& failure) {
        writer.error(failure.code, failure.line);
    }
    send(out);
}

// ---------------------------------------------------------------------------------------------
// The parent's side.

std::string mib(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

void check_video_file(const std::filesystem::path& file, const VideoLimits& limits) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) throw InputError(file, "does not exist");
    if (std::filesystem::is_directory(status)) throw InputError(file, "is a folder, not a video");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw InputError(file, "cannot be read: " + ec.message());
    if (size == 0) throw InputError(file, "is empty");
    if (size > limits.max_file_bytes)
        throw InputError(file,
                         "is larger than the " + mib(limits.max_file_bytes) + " a video may be");
    if (!std::ifstream(file, std::ios::binary))
        throw InputError(file, "cannot be opened for reading");
}

// Runs one pass in a child; throws the InputError that says how it ended, unless it finished.
std::vector<std::uint8_t> run_pass(const std::filesystem::path& file, const VideoLimits& limits,
                                   const std::function<void(const SendBytes&)>& work) {
    ChildResult child = run_in_child(
        [&work](const SendBytes& send) {
            av_log_set_level(AV_LOG_QUIET);
            // Each decoder thread would get a malloc arena of its own, address space the
            // memory limit counts.
            mallopt(M_ARENA_MAX, 2);
            work(send);
        },
        {limits.time_limit_s, limits.memory_limit_bytes, kMaxStreamBytes});
    std::ostringstream seconds;
    seconds << limits.time_limit_s;
    switch (child.outcome) {
        case ChildOutcome::kDone:
            return std::move(child.output);
        case ChildOutcome::kTimedOut:
            throw InputError(file, "reading it took longer than " + seconds.str() +
                                       " s; the video reader was stopped");
        case ChildOutcome::kTooMuchOutput:
            throw InputError(file, "holds more than the " + mib(kMaxStreamBytes) +
                                       " of frames the video reader may send");
        case ChildOutcome::kCrashed:
            throw InputError(file, std::string("the video reader crashed on it (") +
                                       strsignal(child.signal) + "); the file is probably damaged");
        case ChildOutcome::kOutOfMemory:
            throw InputError(file, "reading it needs more than the " +
                                       mib(limits.memory_limit_bytes) +
                                       " of memory the video reader may use");
        case ChildOutcome::kFailed:
            break;
    }
    throw InputError(
        file, "the video reader failed on it (status " + std::to_string(child.exit_status) + ")");
}

VideoExchange decode_pass(const std::filesystem::path& file,
                          const std::vector<std::uint8_t>& stream,
                          const ExchangeExpectations& expect, const VideoLimits& limits) {
    VideoExchange pass;
    try {
        pass = decode_video_exchange(stream.data(), stream.size(), expect);
    } catch (const VideoReaderFailure& failure) {
        throw InputError(file, failure.what());
    } catch (const std::invalid_argument& malformed) {
        throw InputError(
            file, std::string("the video reader sent malformed frames: ") + malformed.what());
    }
    // The child checked the limits; what it sent is held to them again.
    if (std::max(pass.stored_width_px, pass.stored_height_px) > limits.max_side_px)
        throw InputError(file, "is " + std::to_string(pass.stored_width_px) + " x " +
                                   std::to_string(pass.stored_height_px) + " pixels; at most " +
                                   std::to_string(limits.max_side_px) + " on the longer side");
    if (pass.end_s > limits.max_duration_s + 1)
        throw InputError(file, "lasts more than " + seconds_text(limits.max_duration_s) + " s");
    return pass;
}

}  // namespace

std::vector<std::uint8_t> video_reader_stream(const std::filesystem::path& file, int max_side_px,
                                              double max_frames_per_s, const ViewRequest& views,
                                              const VideoLimits& limits) {
    std::vector<std::uint8_t> stream;
    av_log_set_level(AV_LOG_QUIET);
    read_analysis(file, max_side_px, max_frames_per_s, views, limits,
                  [&stream](std::vector<std::uint8_t>& bytes) {
                      stream.insert(stream.end(), bytes.begin(), bytes.end());
                      bytes.clear();
                  });
    return stream;
}

std::vector<std::uint8_t> views_stream_of(const std::vector<const KeptView*>& views) {
    std::vector<std::uint8_t> stream;
    send_views(views, [&stream](std::vector<std::uint8_t>& bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        bytes.clear();
    });
    return stream;
}

bool looks_like_video(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint8_t head[16] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return container_of(head, static_cast<std::size_t>(in.gcount())) != nullptr;
}

AnalysisVideo read_analysis_frames(const std::filesystem::path& file, int max_side_px,
                                   double max_frames_per_s, const VideoLimits& limits,
                                   const ViewRequest& views) {
    check_video_file(file, limits);
    max_side_px = std::clamp(max_side_px, 1, static_cast<int>(kMaxExchangeSidePx));
    if (!(max_frames_per_s > 0)) max_frames_per_s = 1000;
    ViewRequest asked = views;
    asked.max_width_px = std::clamp(asked.max_width_px, 0, static_cast<int>(kMaxExchangeSidePx));
    asked.max_height_px = asked.max_width_px > 0 ? std::clamp(asked.max_height_px, 1,
                                                              static_cast<int>(kMaxExchangeSidePx))
                                                 : 0;
    if (!(asked.max_per_s > 0)) asked.max_per_s = 1000;
    const std::vector<std::uint8_t> stream = run_pass(file, limits, [&](const SendBytes& send) {
        read_analysis(file, max_side_px, max_frames_per_s, asked, limits, send);
    });
    ExchangeExpectations expect;
    expect.channels = 1;
    expect.max_width_px = static_cast<std::uint32_t>(max_side_px);
    expect.max_height_px = static_cast<std::uint32_t>(max_side_px);
    expect.max_view_width_px = static_cast<std::uint32_t>(asked.max_width_px);
    expect.max_view_height_px = static_cast<std::uint32_t>(asked.max_height_px);
    VideoExchange pass = decode_pass(file, stream, expect, limits);
    if (pass.frames.empty() || (asked.max_width_px > 0 && pass.views.empty()))
        throw InputError(file, "holds a " + pass.info.codec + " stream of which no frame decodes");
    AnalysisVideo video;
    video.info = pass.info;
    // What the file holds, not what its header claims: a file cut short ends earlier.
    video.info.duration_s = pass.end_s;
    video.width_px = static_cast<int>(pass.frames.front().width_px);
    video.height_px = static_cast<int>(pass.frames.front().height_px);
    video.lost_frames = pass.lost_frames;
    video.frames.reserve(pass.frames.size());
    for (ExchangeFrame& frame : pass.frames)
        video.frames.push_back({frame.time_s, std::move(frame.pixels)});
    video.views = std::move(pass.views);
    return video;
}

std::vector<FullFrame> read_full_frames(const std::filesystem::path& file,
                                        const AnalysisVideo& video,
                                        const std::vector<double>& times_s,
                                        const VideoLimits& limits) {
    if (times_s.empty()) return {};
    if (video.views.empty())
        throw std::logic_error("read_full_frames: the clip was read without views");
    // Each time's view: the latest at or before it.
    std::vector<const KeptView*> chosen;
    for (const double t : times_s) {
        if (!std::isfinite(t)) throw std::invalid_argument("read_full_frames: a time not finite");
        const auto after = std::upper_bound(
            video.views.begin(), video.views.end(), t + 1e-6,
            [](double time_s, const KeptView& view) { return time_s < view.time_s; });
        chosen.push_back(after == video.views.begin() ? &video.views.front() : &*(after - 1));
    }
    const KeptView& view = video.views.front();
    VideoLimits views_limits = limits;
    views_limits.time_limit_s = std::min(limits.time_limit_s, 60.0);
    const std::vector<std::uint8_t> stream =
        run_pass(file, views_limits, [&](const SendBytes& send) { send_views(chosen, send); });
    ExchangeExpectations expect;
    expect.channels = 3;
    expect.max_width_px = static_cast<std::uint32_t>(view.width_px);
    expect.max_height_px = static_cast<std::uint32_t>(view.height_px);
    expect.times_increasing = false;
    expect.max_frames = chosen.size();
    VideoExchange pass = decode_pass(file, stream, expect, limits);
    if (pass.frames.size() != chosen.size())
        throw InputError(file, "the video reader sent " + std::to_string(pass.frames.size()) +
                                   " frames for " + std::to_string(chosen.size()) + " times");
    std::vector<FullFrame> frames(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        ExchangeFrame& sent = pass.frames[i];
        if (sent.time_s != chosen[i]->time_s)
            throw InputError(file, "the video reader sent malformed frames: not those asked");
        frames[i] = {sent.time_s, static_cast<int>(sent.width_px), static_cast<int>(sent.height_px),
                     std::move(sent.pixels)};
    }
    return frames;
}

}  // namespace carousel::frames
