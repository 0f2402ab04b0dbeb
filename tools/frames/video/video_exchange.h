// What the video reader (a child process) sends back to the command over a pipe, and the
// decoding of it. The child demuxes and decodes the user's file with libraries that are not
// robust against malformed input, so everything it sends is checked here before use: counts
// against the bytes that carry them, frame sizes against the limits asked, times increasing.
//
// Wire format (native byte order: both ends are the same program on the same machine):
//   u32 kVideoExchangeMagic, then records, each a u8 tag:
//   'I' info (first, once): i32 stored width, i32 stored height, i32 displayed width,
//       i32 displayed height, f64 duration s, f64 frames per s, u32 codec name length, name
//       bytes, i32 bit depth, u8 HDR (0/1), i32 rotation (0, 90, 180, 270 clockwise)
//   'F' frame: f64 time s, u32 width, u32 height, u8 channels (1 grey, 3 RGB),
//       width*height*channels bytes
//   'V' view (when views were asked for): f64 time s, u32 width, u32 height, u8 matrix
//       (1-9), u8 full range (0/1), u8 PQ (0/1), u32 length, that many bytes of JPEG
//   'S' summary (once, after the frames and views): u32 frames lost, f64 end of the last
//       frame, s
//   'E' error: u32 VideoExchangeError code, u32 detail length, detail bytes (nothing more)
//   'Z' end
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "video_reader.h"

namespace carousel::frames {

inline constexpr std::uint32_t kVideoExchangeMagic = 0x31585643;  // "CVX1"
// Largest side of a frame either pass sends, pixels.
inline constexpr std::uint32_t kMaxExchangeSidePx = 8192;
// Longest codec name taken, bytes.
inline constexpr std::uint32_t kMaxCodecNameBytes = 32;

// What the reader reports instead of frames. The detail is a line for the user.
enum class VideoExchangeError : std::uint32_t {
    kNotVideo = 1,     // FFmpeg cannot open it as a container
    kNoPictures = 2,   // a container without a picture stream (audio only, ...)
    kUndecodable = 3,  // a picture stream FFmpeg cannot decode
    kTooLarge = 4,     // beyond the limits of frame size or duration
    kNoFrames = 5,     // a picture stream of which no frame decodes
};

// A frame as sent.
struct ExchangeFrame {
    double time_s = 0;
    std::uint32_t width_px = 0, height_px = 0;
    std::vector<std::uint8_t> pixels;  // width*height*channels bytes
};

// A pass's stream, structurally valid and within the expectations it was decoded against.
struct VideoExchange {
    VideoInfo info;
    int stored_width_px = 0, stored_height_px = 0;  // the frames as coded, before rotation
    std::vector<ExchangeFrame> frames;
    std::vector<KeptView> views;  // unopened
    int lost_frames = 0;
    double end_s = 0;  // where the last frame read ends, from the first frame's time
};

// What the parent expects of a pass's stream.
struct ExchangeExpectations {
    int channels = 1;                               // of every frame: 1 grey, 3 RGB
    std::uint32_t max_width_px = 0;                 // every frame at most this wide
    std::uint32_t max_height_px = 0;                // and this high
    bool same_size = true;                          // every frame the same size
    bool times_increasing = true;                   // times strictly increasing
    std::size_t max_frames = std::size_t{1} << 20;  // at most this many frames
    // Views, all of one size within this, times strictly increasing (0: none may come).
    std::uint32_t max_view_width_px = 0, max_view_height_px = 0;
};

// The most bytes a view of w x h may take: more than any JPEG of it at the reader's quality.
inline std::size_t max_view_bytes(std::uint32_t width_px, std::uint32_t height_px) {
    return std::size_t{width_px} * height_px * 3 + 65536;
}

// Appends records to a byte stream (the reader's side).
class VideoExchangeWriter {
public:
    explicit VideoExchangeWriter(std::vector<std::uint8_t>& out) : out_(out) {
        u32(kVideoExchangeMagic);
    }
    // The info record; stored_* are the coded frame's size.
    void info(const VideoInfo& info, int stored_width_px, int stored_height_px);
    // A frame record; pixels holds width*height*channels bytes.
    void frame(double time_s, std::uint32_t width_px, std::uint32_t height_px,
               std::uint8_t channels, const std::uint8_t* pixels);
    // A view record.
    void view(const KeptView& view);
    // The summary record.
    void summary(std::uint32_t lost_frames, double end_s);
    // An error record: the stream ends with it.
    void error(VideoExchangeError code, const std::string& detail);
    // The end record.
    void end() { out_.push_back('Z'); }

private:
    void u32(std::uint32_t v) { bytes(&v, 4); }
    void i32(std::int32_t v) { bytes(&v, 4); }
    void f64(double v) { bytes(&v, 8); }
    void bytes(const void* p, std::size_t n);
    std::vector<std::uint8_t>& out_;
};

// An error the reader reported, as one line for the user (made printable).
class VideoReaderFailure : public std::runtime_error {
public:
    VideoReaderFailure(VideoExchangeError code, const std::string& line)
        : std::runtime_error(line), code_(code) {}
    // What went wrong.
    VideoExchangeError code() const { return code_; }

private:
    VideoExchangeError code_;
};

// The streams the children send, made here in this process (defined with the reader, in
// video_reader.cpp): the fuzzer's seeds. The first child's for the file (grey frames of at most
// max_side_px, max_frames_per_s, the views asked for), and the second's: `views` opened.
std::vector<std::uint8_t> video_reader_stream(const std::filesystem::path& file, int max_side_px,
                                              double max_frames_per_s, const ViewRequest& views,
                                              const VideoLimits& limits);
std::vector<std::uint8_t> views_stream_of(const std::vector<const KeptView*>& views);

// Decodes a pass's stream. Throws VideoReaderFailure for an error record the reader sent and
// std::invalid_argument for a malformed stream or one outside the expectations.
VideoExchange decode_video_exchange(const std::uint8_t* data, std::size_t size,
                                    const ExchangeExpectations& expect);

}  // namespace carousel::frames
