/*
 * Turns the reader's results into tagged records in a byte vector, and turns such bytes back into
 * a VideoExchange. Fields are appended one after another without padding, so each writing method
 * and the branch that decodes its tag must agree on order and width. Decoding walks the bytes
 * once: a cursor hands out checked pieces, and the record loop tests values against fixed ranges,
 * the caller's expectations and the records before them. The result is returned only after the end
 * record; any failure throws, and what was gathered until then is dropped.
 */
#include "video_exchange.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace carousel::frames {

void VideoExchangeWriter::bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

// Fields go out in the order read_info takes them, so a change here needs the same change there.
void VideoExchangeWriter::info(const VideoInfo& info, int stored_width_px, int stored_height_px) {
    out_.push_back('I');
    i32(stored_width_px);
    i32(stored_height_px);
    i32(info.width_px);
    i32(info.height_px);
    f64(info.duration_s);
    f64(info.frames_per_s);
    // Cut to the limit read_info enforces: a 40-byte name goes out as its first 32 bytes, where
    // the whole name would make the decoder refuse the stream.
    const std::string codec = info.codec.substr(0, kMaxCodecNameBytes);
    u32(static_cast<std::uint32_t>(codec.size()));
    bytes(codec.data(), codec.size());
    i32(info.bit_depth);
    out_.push_back(info.hdr ? 1 : 0);
    i32(info.rotation_deg);
}

// No byte count is sent: the decoder works it out from the sides and channels, so a 320 x 180 grey
// frame must be followed by exactly 57,600 bytes or the next tag is read from the wrong place.
void VideoExchangeWriter::frame(double time_s, std::uint32_t width_px, std::uint32_t height_px,
                                std::uint8_t channels, const std::uint8_t* pixels) {
    out_.push_back('F');
    f64(time_s);
    u32(width_px);
    u32(height_px);
    out_.push_back(channels);
    bytes(pixels, std::size_t{width_px} * height_px * channels);
}

// Unlike a frame, a view carries its length, since the size of a JPEG does not follow from its
// sides.
void VideoExchangeWriter::view(const KeptView& view) {
    out_.push_back('V');
    f64(view.time_s);
    u32(static_cast<std::uint32_t>(view.width_px));
    u32(static_cast<std::uint32_t>(view.height_px));
    out_.push_back(static_cast<std::uint8_t>(view.matrix));
    out_.push_back(view.full_range ? 1 : 0);
    out_.push_back(view.pq ? 1 : 0);
    u32(static_cast<std::uint32_t>(view.jpeg.size()));
    bytes(view.jpeg.data(), view.jpeg.size());
}

// Comes after the last frame and view: the decoder refuses any of 'F', 'V' and 'S' behind it, and
// an end_s earlier than the last time sent.
void VideoExchangeWriter::summary(std::uint32_t lost_frames, double end_s) {
    out_.push_back('S');
    u32(lost_frames);
    f64(end_s);
}

// Needs neither an info record before it nor an end record after it, as the decoder throws as soon
// as it has read this one.
void VideoExchangeWriter::error(VideoExchangeError code, const std::string& detail) {
    out_.push_back('E');
    u32(static_cast<std::uint32_t>(code));
    u32(static_cast<std::uint32_t>(detail.size()));
    bytes(detail.data(), detail.size());
}

namespace {

// Reads the stream front to back; every read is checked against what is left.
class Reader {
public:
    // Keeps a pointer into the caller's bytes without copying them, so they must outlive the
    // Reader and the pointers take() returns.
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool done() const { return left_ == 0; }
    std::uint8_t u8() {
        std::uint8_t v;
        read(&v, 1);
        return v;
    }
    std::uint32_t u32() {
        std::uint32_t v;
        read(&v, 4);
        return v;
    }
    std::int32_t i32() {
        std::int32_t v;
        read(&v, 4);
        return v;
    }
    double f64() {
        double v;
        read(&v, 8);
        return v;
    }
    // n bytes, checked against what is left before anything is allocated.
    const std::uint8_t* take(std::size_t n) {
        // Compares with the count left instead of moving the pointer first, so a huge n can
        // neither wrap left_ nor form a pointer past the end. With 3 bytes left, u32() throws and
        // the cursor stays where it was.
        if (n > left_) throw std::invalid_argument("a record runs past the end of the stream");
        const std::uint8_t* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }

private:
    // Copies with memcpy because fields may sit at unaligned addresses: after the 4-byte magic and
    // a tag, the first width starts at offset 5.
    void read(void* v, std::size_t n) { std::memcpy(v, take(n), n); }
    const std::uint8_t* p_;
    std::size_t left_;
};

// The reader's text as one printable line of at most 200 characters.
std::string printable(const std::uint8_t* text, std::size_t size) {
    std::string line;
    for (std::size_t i = 0; i < size && line.size() < 200; ++i) {
        const char c = static_cast<char>(text[i]);
        // Bytes from 0x80 up fail this test whether char is signed (negative) or not (above 0x7e),
        // so a two-byte UTF-8 letter becomes two spaces.
        line += c >= 0x20 && c < 0x7f ? c : ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool plausible_side(std::int32_t px) {
    return px > 0 && static_cast<std::uint32_t>(px) <= kMaxExchangeSidePx;
}

void read_info(Reader& in, VideoExchange& out) {
    out.stored_width_px = in.i32();
    out.stored_height_px = in.i32();
    VideoInfo& info = out.info;
    info.width_px = in.i32();
    info.height_px = in.i32();
    info.duration_s = in.f64();
    info.frames_per_s = in.f64();
    const std::uint32_t name_bytes = in.u32();
    if (name_bytes > kMaxCodecNameBytes) throw std::invalid_argument("a codec name too long");
    const std::uint8_t* name = in.take(name_bytes);
    info.codec = printable(name, name_bytes);
    info.bit_depth = in.i32();
    const std::uint8_t hdr = in.u8();
    info.rotation_deg = in.i32();
    // Sizes are judged against the limits by the caller; here only that they are sizes.
    if (!plausible_side(out.stored_width_px) || !plausible_side(out.stored_height_px) ||
        !plausible_side(info.width_px) || !plausible_side(info.height_px))
        throw std::invalid_argument("a frame size out of range");
    // The isfinite tests are needed beside the comparisons, since NaN is neither below 0 nor above
    // 10000. Zero passes for both values.
    if (!std::isfinite(info.duration_s) || info.duration_s < 0 ||
        !std::isfinite(info.frames_per_s) || info.frames_per_s < 0 || info.frames_per_s > 10000)
        throw std::invalid_argument("a duration or frame rate out of range");
    if (info.bit_depth < 1 || info.bit_depth > 16 || hdr > 1)
        throw std::invalid_argument("a bit depth or HDR flag out of range");
    info.hdr = hdr == 1;
    // The remainder alone would let -90 and 360 through, hence the range as well.
    if (info.rotation_deg % 90 != 0 || info.rotation_deg < 0 || info.rotation_deg >= 360)
        throw std::invalid_argument("a rotation other than 0, 90, 180 or 270");
}

// A view record: within the size expected and of the views' size before, its time after
// theirs, its JPEG's length within what such a view may take.
void read_view(Reader& in, const ExchangeExpectations& expect, std::vector<KeptView>& views) {
    KeptView view;
    view.time_s = in.f64();
    const std::uint32_t width = in.u32(), height = in.u32();
    const std::uint8_t matrix = in.u8(), full_range = in.u8(), pq = in.u8();
    const std::uint32_t length = in.u32();
    // A width of 0 means no views were asked for; tested ahead of the size check so that the
    // message says so.
    if (expect.max_view_width_px == 0) throw std::invalid_argument("a view where none was asked");
    if (matrix < 1 || matrix > 9 || full_range > 1 || pq > 1)
        throw std::invalid_argument("a view's colours out of range");
    if (!std::isfinite(view.time_s) || view.time_s < 0)
        throw std::invalid_argument("a view's time out of range");
    if (width == 0 || height == 0 || width > expect.max_view_width_px ||
        height > expect.max_view_height_px)
        throw std::invalid_argument("a view larger than asked");
    // Comparing with the last view is enough: each one stored has passed the same test, so all
    // share one size and their times rise.
    if (!views.empty()) {
        if (static_cast<int>(width) != views.back().width_px ||
            static_cast<int>(height) != views.back().height_px)
            throw std::invalid_argument("views of different sizes");
        if (!(view.time_s > views.back().time_s))
            throw std::invalid_argument("view times not increasing");
    }
    // The frame limit serves for views too, but the two are counted apart: up to max_frames of
    // each.
    if (views.size() >= expect.max_frames) throw std::invalid_argument("more views than asked");
    // Bounds the copy below by the view's sides: a 100 x 100 view may take at most 30,000 + 65,536
    // = 95,536 bytes.
    if (length == 0 || length > max_view_bytes(width, height))
        throw std::invalid_argument("a view's length out of range");
    const std::uint8_t* jpeg = in.take(length);
    view.width_px = static_cast<int>(width);
    view.height_px = static_cast<int>(height);
    view.matrix = matrix;
    view.full_range = full_range == 1;
    view.pq = pq == 1;
    view.jpeg.assign(jpeg, jpeg + length);
    views.push_back(std::move(view));
}

}  // namespace

// The loop has no count to go by: it ends at 'Z' or by a throw, and a stream cut short throws when
// the next read finds too few bytes.
VideoExchange decode_video_exchange(const std::uint8_t* data, std::size_t size,
                                    const ExchangeExpectations& expect) {
    Reader in(data, size);
    if (in.u32() != kVideoExchangeMagic) throw std::invalid_argument("not the reader's stream");
    VideoExchange out;
    bool have_info = false, have_summary = false;
    for (;;) {
        const std::uint8_t tag = in.u8();
        if (tag == 'Z') break;
        // Handled before the order checks, so a reader that failed before it had any info to send
        // can still report why. Frames already decoded are discarded by the throw.
        if (tag == 'E') {
            const std::uint32_t code = in.u32();
            const std::uint32_t length = in.u32();
            const std::uint8_t* text = in.take(length);
            // Checked before the cast, so that the exception carries one of the enum's five named
            // values.
            if (code < 1 || code > 5) throw std::invalid_argument("an unknown error code");
            std::string line = printable(text, length);
            if (line.empty()) line = "the video reader gave no reason";
            throw VideoReaderFailure(static_cast<VideoExchangeError>(code), line);
        }
        if (tag == 'I') {
            if (have_info) throw std::invalid_argument("a second info record");
            read_info(in, out);
            have_info = true;
            continue;
        }
        if (!have_info) throw std::invalid_argument("a record before the info record");
        // Also what refuses a second summary.
        if (have_summary) throw std::invalid_argument("a record after the summary");
        if (tag == 'F') {
            ExchangeFrame frame;
            frame.time_s = in.f64();
            frame.width_px = in.u32();
            frame.height_px = in.u32();
            const std::uint8_t channels = in.u8();
            if (!std::isfinite(frame.time_s) || frame.time_s < 0)
                throw std::invalid_argument("a frame time out of range");
            if (channels != expect.channels)
                throw std::invalid_argument("a frame of the wrong kind");
            if (frame.width_px == 0 || frame.height_px == 0 ||
                frame.width_px > expect.max_width_px || frame.height_px > expect.max_height_px)
                throw std::invalid_argument("a frame larger than asked");
            if (!out.frames.empty()) {
                const ExchangeFrame& last = out.frames.back();
                if (expect.same_size &&
                    (frame.width_px != last.width_px || frame.height_px != last.height_px))
                    throw std::invalid_argument("frames of different sizes");
                if (expect.times_increasing && !(frame.time_s > last.time_s))
                    throw std::invalid_argument("frame times not increasing");
            }
            // Tested before the pixels are copied, so a surplus frame costs no allocation.
            if (out.frames.size() >= expect.max_frames)
                throw std::invalid_argument("more frames than asked");
            // By now the sides are within the caller's limits and channels equals the expected
            // count, which bounds the product; take() then confirms the bytes are there before
            // assign allocates.
            const std::size_t bytes = std::size_t{frame.width_px} * frame.height_px * channels;
            const std::uint8_t* pixels = in.take(bytes);
            frame.pixels.assign(pixels, pixels + bytes);
            out.frames.push_back(std::move(frame));
        } else if (tag == 'V') {
            read_view(in, expect, out.views);
        } else if (tag == 'S') {
            const std::uint32_t lost = in.u32();
            out.end_s = in.f64();
            // The limit, 16,777,216, fits an int, so the cast below keeps the value.
            if (lost > (1u << 24)) throw std::invalid_argument("a count of lost frames too large");
            // The end may equal the last time but not precede it. Only the last frame and last
            // view are compared, which covers the earlier ones where times increase.
            if (!std::isfinite(out.end_s) || out.end_s < 0 ||
                (!out.frames.empty() && out.end_s < out.frames.back().time_s) ||
                (!out.views.empty() && out.end_s < out.views.back().time_s))
                throw std::invalid_argument("an end time out of range");
            out.lost_frames = static_cast<int>(lost);
            have_summary = true;
        } else {
            throw std::invalid_argument("an unknown record");
        }
    }
    if (!in.done()) throw std::invalid_argument("bytes after the end record");
    // Catches an end record that came too early, such as one straight after the magic. A stream
    // with info and summary but no frames passes, so callers must expect empty lists.
    if (!have_info || !have_summary) throw std::invalid_argument("the stream is incomplete");
    return out;
}

}  // namespace carousel::frames
