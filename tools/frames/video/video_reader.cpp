#include "video_reader.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "../frames.h"
#include "../sandbox.h"
#include "video_exchange.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace carousel::frames {
namespace {

// The most a pass may send: 1 GiB (about 8000 analysis frames of 480 x 270).
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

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
    SwsContext* scaler = nullptr;
    int rotation_deg = 0;       // clockwise
    double sar = 1;             // pixel width / height
    double start_s = 0;         // presentation time of the stream's first frame
    double frame_s = 1 / 30.0;  // a frame's nominal duration
    VideoInfo info;

    ~Decoder() {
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

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 2;
}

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
void open(Decoder& d, const std::filesystem::path& file, const VideoLimits& limits, bool analysis) {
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
    d.codec->thread_count = std::min(16, cores());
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

// Scales the frame (as stored) to stored_w x stored_h of `target` pixels with the frame's
// matrix and range, into tightly packed rows.
std::vector<std::uint8_t> scale(Decoder& d, const AVFrame* frame, int w, int h,
                                AVPixelFormat target, int flags, int bytes_per_px) {
    d.scaler = sws_getCachedContext(d.scaler, frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), w, h, target, flags,
                                    nullptr, nullptr, nullptr);
    if (d.scaler == nullptr)
        throw ReadFailure{VideoExchangeError::kUndecodable,
                          std::string("its pixels (") +
                              av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)) +
                              ") cannot be converted"};
    const int* table = sws_getCoefficients(sws_matrix(frame->colorspace));
    // Grey and RGB out are full range, whatever the stream's range.
    sws_setColorspaceDetails(d.scaler, table, full_range(frame) ? 1 : 0, table, 1, 0, 1 << 16,
                             1 << 16);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * bytes_per_px);
    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * bytes_per_px, 0, 0, 0};
    sws_scale(d.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    return out;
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

// The time of the last keyframe at or before time_s that the container's index knows, s;
// infinity when it has no index (a seek is then worth trying).
double keyframe_before(const Decoder& d, double time_s) {
    const auto ts = static_cast<std::int64_t>((time_s + d.start_s) / av_q2d(d.stream->time_base));
    const int at = av_index_search_timestamp(d.stream, ts, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(d.stream, at) : nullptr;
    if (entry == nullptr) return HUGE_VAL;
    return d.seconds(entry->timestamp) - d.start_s;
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

// Reads packets of the picture stream and hands each decoded frame to `take`; returns at the
// end of the file, or when `take` returns false. Counts damaged stretches in `lost`. `choose`
// is told each packet before it is decoded (its time, s) and may change what the decoder
// skips.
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
                if (d.packet->pts != AV_NOPTS_VALUE) {
                    const double at_s = d.seconds(d.packet->pts) - d.start_s;
                    const double lasts_s =
                        d.packet->duration > 0 ? d.seconds(d.packet->duration) : d.frame_s;
                    end_s = std::max(end_s, at_s + lasts_s);
                    choose(at_s, lasts_s);
                }
                const int sent = avcodec_send_packet(d.codec, d.packet);
                av_packet_unref(d.packet);
                throw_if_out_of_memory(sent);
                if (sent < 0 && sent != AVERROR(EAGAIN)) ++lost;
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
            if (damaged(d.frame)) {
                ++lost;
                av_frame_unref(d.frame);
                continue;
            }
            const bool more = take(d.frame);
            av_frame_unref(d.frame);
            if (!more) return;
        }
    }
}

void read_analysis(const std::filesystem::path& file, int max_side_px, double max_frames_per_s,
                   const VideoLimits& limits, const SendBytes& send) {
    std::vector<std::uint8_t> out;
    VideoExchangeWriter writer(out);
    try {
        Decoder d;
        open(d, file, limits, true);
        if (d.info.frames_per_s > 1.5 * max_frames_per_s) d.codec->skip_frame = AVDISCARD_NONREF;
        int lost = 0, sent = 0;
        double end_s = 0, last_s = -1;
        long last_slot = -1;
        int grey_w = 0, grey_h = 0;      // sent, displayed
        int stored_w = 0, stored_h = 0;  // scaled to, before the rotation
        decode_frames(
            d, lost, end_s, [](double, double) {},
            [&](const AVFrame* frame) {
                const double t = frame_time(d, frame);
                check_frame_limits(frame, limits, t);
                if (sent == 0 && grey_w == 0) {
                    fill_frame_info(d, frame);
                    writer.info(d.info, frame->width, frame->height);
                    fit(d.info.width_px, d.info.height_px, max_side_px, max_side_px, grey_w,
                        grey_h);
                    stored_w = d.rotation_deg % 180 == 0 ? grey_w : grey_h;
                    stored_h = d.rotation_deg % 180 == 0 ? grey_h : grey_w;
                }
                // Slots of 1/max_frames_per_s, the frame's time taken half a frame on: a
                // time rounded down by the container (milliseconds in Matroska) stays in its
                // slot.
                const long slot =
                    static_cast<long>(std::floor((t + 0.5 * d.frame_s) * max_frames_per_s));
                if (t < 0 || t <= last_s || slot <= last_slot) return true;
                const std::vector<std::uint8_t> grey =
                    rotate(scale(d, frame, stored_w, stored_h, AV_PIX_FMT_GRAY8, SWS_AREA, 1),
                           stored_w, stored_h, 1, d.rotation_deg);
                writer.frame(t, static_cast<std::uint32_t>(grey_w),
                             static_cast<std::uint32_t>(grey_h), 1, grey.data());
                send(out);
                last_s = t;
                last_slot = slot;
                ++sent;
                return true;
            });
        if (grey_w == 0)
            throw ReadFailure{VideoExchangeError::kNoFrames,
                              "holds a " + d.info.codec + " stream of which no frame decodes"};
        writer.summary(static_cast<std::uint32_t>(lost), std::max(end_s, last_s));
        writer.end();
    } catch (const ReadFailure& failure) {
        writer.error(failure.code, failure.line);
    }
    send(out);
}

// One wanted time of pass 2, and where it is in the order asked.
struct Wanted {
    double time_s;
    std::size_t index;
};

void read_full(const std::filesystem::path& file, const std::vector<double>& times_s,
               int max_width_px, int max_height_px, const VideoLimits& limits,
               const SendBytes& send) {
    std::vector<std::uint8_t> out;
    VideoExchangeWriter writer(out);
    try {
        Decoder d;
        open(d, file, limits, false);
        std::vector<double> wanted(times_s);
        std::sort(wanted.begin(), wanted.end());
        std::size_t next = 0;  // the first wanted time not yet sent
        int lost = 0;
        double end_s = 0, last_sent_s = 0;
        bool have_info = false;
        int out_w = 0, out_h = 0, stored_w = 0, stored_h = 0;
        AVFrame* held = av_frame_alloc();  // the latest frame at or before wanted[next]
        if (held == nullptr) throw std::bad_alloc();
        bool holding = false;
        // Frames are skipped where nothing refers to them and no wanted time falls on them;
        // should that ever skip the frame wanted (a stream whose packets do not say their
        // durations), the rest is read without skipping.
        bool skipping = true;
        bool seek_pending = true;
        double seek_to_s = wanted.front() - 0.5;

        const auto emit = [&](const AVFrame* frame) {
            const double t = frame_time(d, frame);
            std::vector<std::uint8_t> rgb;
            if (frame->color_trc == AVCOL_TRC_SMPTE2084) {
                rgb = pq_to_srgb(scale(d, frame, stored_w, stored_h, AV_PIX_FMT_RGB48LE,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 6),
                                 stored_w, stored_h);
            } else {
                rgb = scale(d, frame, stored_w, stored_h, AV_PIX_FMT_RGB24,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 3);
            }
            rgb = rotate(rgb, stored_w, stored_h, 3, d.rotation_deg);
            writer.frame(std::max(t, 0.0), static_cast<std::uint32_t>(out_w),
                         static_cast<std::uint32_t>(out_h), 3, rgb.data());
            send(out);
            last_sent_s = std::max(t, 0.0);
        };

        while (next < wanted.size()) {
            if (seek_pending) {
                seek_pending = false;
                avcodec_flush_buffers(d.codec);
                av_frame_unref(held);
                holding = false;
                const double at_s = std::max(0.0, seek_to_s);
                const auto ts =
                    static_cast<std::int64_t>((at_s + d.start_s) / av_q2d(d.stream->time_base));
                if (av_seek_frame(d.format, d.stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
                    av_seek_frame(d.format, d.stream->index, 0, AVSEEK_FLAG_BACKWARD);
            }
            bool first_after_seek = true;
            decode_frames(
                d, lost, end_s,
                [&](double at_s, double lasts_s) {
                    bool needed = !skipping;
                    for (std::size_t i = next; i < wanted.size() && !needed; ++i) {
                        if (wanted[i] >= at_s + lasts_s + 1) break;
                        needed = wanted[i] >= at_s - 1e-6 && wanted[i] < at_s + lasts_s;
                    }
                    d.codec->skip_frame = needed ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
                },
                [&](AVFrame* frame) {
                    const double t = frame_time(d, frame);
                    check_frame_limits(frame, limits, t);
                    if (!have_info) {
                        have_info = true;
                        fill_frame_info(d, frame);
                        writer.info(d.info, frame->width, frame->height);
                        fit(d.info.width_px, d.info.height_px, max_width_px, max_height_px, out_w,
                            out_h);
                        stored_w = d.rotation_deg % 180 == 0 ? out_w : out_h;
                        stored_h = d.rotation_deg % 180 == 0 ? out_h : out_w;
                    }
                    if (first_after_seek) {
                        first_after_seek = false;
                        // Landed after the time wanted (a seek index that is off): back up.
                        if (t > wanted[next] + 1e-6 && seek_to_s > 0) {
                            seek_to_s -= 2;
                            seek_pending = true;
                            return false;
                        }
                    }
                    while (next < wanted.size() && t > wanted[next] + 1e-6) {
                        if (holding && skipping &&
                            wanted[next] - frame_time(d, held) > 1.5 * d.frame_s) {
                            skipping = false;
                            seek_to_s = wanted[next] - 1;
                            seek_pending = true;
                            return false;
                        }
                        emit(holding ? held : frame);
                        ++next;
                    }
                    if (next == wanted.size()) return false;
                    av_frame_unref(held);
                    av_frame_ref(held, frame);
                    holding = true;
                    // The next wanted time far ahead: seek to its keyframe rather than decode
                    // all in between.
                    if (wanted[next] - t > 3.0 && keyframe_before(d, wanted[next]) > t) {
                        seek_to_s = wanted[next] - 0.5;
                        seek_pending = true;
                        return false;
                    }
                    return true;
                });
            if (seek_pending) continue;
            // The end of the file: the rest are shown as its last frame.
            if (!have_info)
                throw ReadFailure{VideoExchangeError::kNoFrames,
                                  "holds a " + d.info.codec + " stream of which no frame decodes"};
            while (next < wanted.size() && holding) {
                emit(held);
                ++next;
            }
            if (next < wanted.size())
                throw ReadFailure{VideoExchangeError::kNoFrames,
                                  "no frame decodes at " + seconds_text(wanted[next]) + " s"};
        }
        av_frame_free(&held);
        writer.summary(static_cast<std::uint32_t>(lost), std::max(end_s, last_sent_s));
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

bool looks_like_video(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint8_t head[16] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return container_of(head, static_cast<std::size_t>(in.gcount())) != nullptr;
}

AnalysisVideo read_analysis_frames(const std::filesystem::path& file, int max_side_px,
                                   double max_frames_per_s, const VideoLimits& limits) {
    check_video_file(file, limits);
    max_side_px = std::clamp(max_side_px, 1, static_cast<int>(kMaxExchangeSidePx));
    if (!(max_frames_per_s > 0)) max_frames_per_s = 1000;
    const std::vector<std::uint8_t> stream = run_pass(file, limits, [&](const SendBytes& send) {
        read_analysis(file, max_side_px, max_frames_per_s, limits, send);
    });
    ExchangeExpectations expect;
    expect.channels = 1;
    expect.max_width_px = static_cast<std::uint32_t>(max_side_px);
    expect.max_height_px = static_cast<std::uint32_t>(max_side_px);
    VideoExchange pass = decode_pass(file, stream, expect, limits);
    if (pass.frames.empty())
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
    return video;
}

std::vector<FullFrame> read_full_frames(const std::filesystem::path& file,
                                        const std::vector<double>& times_s, int max_width_px,
                                        int max_height_px, const VideoLimits& limits) {
    check_video_file(file, limits);
    if (times_s.empty()) return {};
    for (const double t : times_s)
        if (!std::isfinite(t)) throw std::invalid_argument("read_full_frames: a time not finite");
    max_width_px = std::clamp(max_width_px, 1, static_cast<int>(kMaxExchangeSidePx));
    max_height_px = std::clamp(max_height_px, 1, static_cast<int>(kMaxExchangeSidePx));
    std::vector<std::uint8_t> stream = run_pass(file, limits, [&](const SendBytes& send) {
        read_full(file, times_s, max_width_px, max_height_px, limits, send);
    });
    ExchangeExpectations expect;
    expect.channels = 3;
    expect.max_width_px = static_cast<std::uint32_t>(max_width_px);
    expect.max_height_px = static_cast<std::uint32_t>(max_height_px);
    expect.times_increasing = false;
    expect.max_frames = times_s.size();
    VideoExchange pass = decode_pass(file, stream, expect, limits);
    stream = {};
    if (pass.frames.size() != times_s.size())
        throw InputError(file, "the video reader sent " + std::to_string(pass.frames.size()) +
                                   " frames for " + std::to_string(times_s.size()) + " times");
    for (std::size_t i = 1; i < pass.frames.size(); ++i)
        if (pass.frames[i].time_s < pass.frames[i - 1].time_s)
            throw InputError(file, "the video reader sent malformed frames: times out of order");
    // The child sends them in the order of time; hand them back in the order asked.
    std::vector<Wanted> order;
    for (std::size_t i = 0; i < times_s.size(); ++i) order.push_back({times_s[i], i});
    std::stable_sort(order.begin(), order.end(),
                     [](const Wanted& a, const Wanted& b) { return a.time_s < b.time_s; });
    std::vector<FullFrame> frames(times_s.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        ExchangeFrame& sent = pass.frames[k];
        FullFrame& frame = frames[order[k].index];
        frame.time_s = sent.time_s;
        frame.width_px = static_cast<int>(sent.width_px);
        frame.height_px = static_cast<int>(sent.height_px);
        frame.rgb = std::move(sent.pixels);
    }
    return frames;
}

}  // namespace carousel::frames
