// The cost of the window's operations, timed directly on the program's own Carousel class on
// a private Xvfb: show_picture (draw and present one picture, and one held back because the
// last present was less than a refresh ago), pump_events with nothing
// pending, and one whole pass of the loop at the fastest pace (pace 0, as with the pointer at
// the window's top-left corner), which gives the passes per second.
// Prints figures; asserts nothing.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "carousel_window.h"
#include "playback.h"
#include "private_xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void measure() {
    carousel::Carousel window;
    carousel::Playback playback(window);
    // Every picture loaded (and the pumps of the start sequence, with nothing pending).
    playback.start();
    std::printf("video driver \"%s\"\n", SDL_GetCurrentVideoDriver());

    // Warm up: every picture drawn once.
    for (int i = 0; i < carousel::kFrameCount; ++i) window.show_picture(i);

    // A present happens at most once a display refresh: a show after a rest of more than one
    // refresh interval draws and presents; shows in quick succession are held back.
    constexpr int kPresentingShows = 120;
    std::vector<double> show_us;
    show_us.reserve(kPresentingShows);
    for (int i = 0; i < kPresentingShows; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Clock::time_point before = Clock::now();
        window.show_picture(i % carousel::kFrameCount);
        show_us.push_back(us_between(before, Clock::now()));
    }
    std::sort(show_us.begin(), show_us.end());
    double sum = 0;
    for (const double us : show_us) sum += us;
    std::printf(
        "  show_picture that draws and presents, %d calls: mean %.0f us  median %.0f us  "
        "p99 %.0f us\n",
        kPresentingShows, sum / kPresentingShows, show_us[show_us.size() / 2],
        show_us[show_us.size() * 99 / 100]);

    constexpr int kHeldShows = 24 * 20;
    const Clock::time_point held_start = Clock::now();
    for (int i = 0; i < kHeldShows; ++i) window.show_picture(i % carousel::kFrameCount);
    std::printf("  show_picture in quick succession (held back, or already on screen): %.2f us\n",
                us_between(held_start, Clock::now()) / kHeldShows);

    constexpr int kPumps = 2000;
    const Clock::time_point pump_start = Clock::now();
    for (int i = 0; i < kPumps; ++i) window.pump_events(playback);
    std::printf("  pump_events with nothing pending: %.1f us\n",
                us_between(pump_start, Clock::now()) / kPumps);

    // The loop at its fastest pace: the pointer at the top-left corner gives pace 0, one
    // counting step per pause; the start left the pictures running forward.
    playback.move_to(0, 0);
    int passes = 0;
    const Clock::time_point loop_start = Clock::now();
    while (Clock::now() - loop_start < std::chrono::seconds(2)) {
        playback.pass();
        ++passes;
    }
    const double seconds = us_between(loop_start, Clock::now()) / 1e6;
    std::printf("  loop at pace 0: %.0f passes per second (%.0f us per pass)\n", passes / seconds,
                seconds * 1e6 / passes);
}

}  // namespace

int main() {
    carousel_bench::PrivateXvfb server(1024, 768);
    setenv("DISPLAY", server.display().c_str(), 1);
    measure();
    return 0;
}
