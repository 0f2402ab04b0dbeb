// libFuzzer over the command's side of the video reader's exchange: the decoding and checking
// of what the child sends, under each pass's expectations. Whatever the bytes, it returns
// frames that hold what they say or throws one of the two errors it may throw.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "video_exchange.h"

// Decodes the same bytes under three sets of limits. A broken promise traps and an exception of
// another kind escapes, and libFuzzer reports both as crashes; the two expected exceptions just
// end that round.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace carousel::frames;
    ExchangeExpectations analysis;
    analysis.max_width_px = analysis.max_height_px = 64;
    // Copied from the first set, then narrowed; the first keeps the default view limits, under
    // which the check further down allows no views.
    ExchangeExpectations with_views = analysis;
    with_views.max_width_px = with_views.max_height_px = 40;
    with_views.max_view_width_px = with_views.max_view_height_px = 96;
    // Three bytes a pixel, at most 8 frames, and times free to repeat or go back.
    ExchangeExpectations full;
    full.channels = 3;
    full.max_width_px = 96;
    full.max_height_px = 96;
    full.times_increasing = false;
    full.max_frames = 8;
    for (const ExchangeExpectations& expect : {analysis, with_views, full}) {
        try {
            const VideoExchange pass = decode_video_exchange(data, size, expect);
            // Below zero, so that a first frame at time 0 counts as later.
            double last_s = -1;
            for (const ExchangeFrame& frame : pass.frames) {
                // Widening the first factor keeps the product in size_t: 96 x 96 x 3 is 27648
                // bytes. The negated comparison also catches a NaN time, which a plain <= would
                // let through.
                if (frame.pixels.size() != std::size_t{frame.width_px} * frame.height_px *
                                               static_cast<std::size_t>(expect.channels) ||
                    frame.width_px > expect.max_width_px ||
                    frame.height_px > expect.max_height_px ||
                    (expect.times_increasing && !(frame.time_s > last_s)))
                    __builtin_trap();
                last_s = frame.time_s;
            }
            if (pass.frames.size() > expect.max_frames || pass.lost_frames < 0) __builtin_trap();
            if (expect.max_view_width_px == 0 && !pass.views.empty()) __builtin_trap();
            // Views have their own run of times, starting afresh after the frames.
            last_s = -1;
            for (const KeptView& view : pass.views) {
                // Signs are tested before the casts to unsigned. All views must share the first
                // one's size, and their times must rise even where the frames' need not.
                if (view.width_px <= 0 || view.height_px <= 0 ||
                    static_cast<std::uint32_t>(view.width_px) > expect.max_view_width_px ||
                    static_cast<std::uint32_t>(view.height_px) > expect.max_view_height_px ||
                    view.width_px != pass.views.front().width_px ||
                    view.height_px != pass.views.front().height_px || view.jpeg.empty() ||
                    view.jpeg.size() > max_view_bytes(static_cast<std::uint32_t>(view.width_px),
                                                      static_cast<std::uint32_t>(view.height_px)) ||
                    !(view.time_s > last_s))
                    __builtin_trap();
                last_s = view.time_s;
            }
        } catch (const VideoReaderFailure&) {
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
