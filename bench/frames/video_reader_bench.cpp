// video_reader_bench CLIP [TURN_S]: the video reader's two children alone, as carousel-frames
// runs them (the clip read once: grey frames of at most 320 pixels, 15 a second, and views
// fitted into 512 x 768, 30 a second; then 48 of the views opened: 24 evenly over the first TURN_S
// seconds, each with a partner 0.15 s on). Prints each one's wall time and what it gave.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "frames.h"
#include "video_reader.h"

int main(int argc, char** argv) {
    using carousel::frames::InputError;
    using Clock = std::chrono::steady_clock;
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_reader_bench CLIP [TURN_S]\n");
        return 2;
    }
    try {
        const carousel::frames::VideoLimits limits;
        const auto start = Clock::now();
        const carousel::frames::AnalysisVideo video =
            carousel::frames::read_analysis_frames(argv[1], 320, 15, limits, {512, 768, 30});
        const auto analysed = Clock::now();
        const double turn_s = argc > 2 ? std::atof(argv[2]) : video.info.duration_s / 1.2;
        std::vector<double> times;
        for (int i = 0; i < 24; ++i) {
            times.push_back(turn_s * i / 24);
            times.push_back(turn_s * i / 24 + 0.15);
        }
        const std::vector<carousel::frames::FullFrame> frames =
            carousel::frames::read_full_frames(argv[1], video, times, limits);
        const auto done = Clock::now();
        const auto s = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        std::size_t view_bytes = 0;
        for (const auto& view : video.views) view_bytes += view.jpeg.size();
        std::printf(
            "  read:  %6.2f s  %zu grey frames of %d x %d (%s %d x %d, %.1f s, %.0f/s), "
            "%zu views, %.1f MiB\n",
            s(analysed - start), video.frames.size(), video.width_px, video.height_px,
            video.info.codec.c_str(), video.info.width_px, video.info.height_px,
            video.info.duration_s, video.info.frames_per_s, video.views.size(),
            view_bytes / 1048576.0);
        std::printf("  views: %6.2f s  %zu opened, %d x %d\n", s(done - analysed), frames.size(),
                    frames.empty() ? 0 : frames[0].width_px,
                    frames.empty() ? 0 : frames[0].height_px);
    } catch (const InputError& error) {
        std::fprintf(stderr, "video_reader_bench: %s: %s\n", error.file().c_str(), error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "video_reader_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
