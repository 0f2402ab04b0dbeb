// The pointer: its position sets the pace; a click switches scrub mode, where vertical moves
// step the pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace carousel_e2e {
namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Pictures advanced per second, at least: each step between samples counted forward round the
// cycle (a fast run may pass more than a cycle between two samples, so this is a lower bound).
double forward_rate(const std::vector<Sample>& samples) {
    int advanced = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        advanced += wrap(samples[i].frame - samples[i - 1].frame);
    return advanced / seconds(samples.back().at - samples.front().at);
}

TEST(PointerTest, PointerNearTheTopLeftCornerTurnsThePicturesMuchFaster) {
    Carousel app;
    const double start_rate = forward_rate(app.sample_for(2s));
    app.x().move_pointer(3, 3);  // pace near 0: no counting to speak of between passes
    std::this_thread::sleep_for(200ms);
    const std::vector<Sample> fast = app.sample_for(2s);
    const double fast_rate = forward_rate(fast);
    EXPECT_GT(fast_rate, 3 * start_rate)
        << "start: " << start_rate << " pictures/s; pointer at (3,3): at least " << fast_rate
        << " pictures/s over " << fast.size() << " samples";
    EXPECT_GT(fast_rate, 30.0);
}

struct ScrubMove {
    int dx, dy;  // pixels
    int step;    // expected picture step
};

// Each move in scrub mode is one step command: down or level steps forward, up steps back.
void scrub(Carousel& app, int& x, int& y, int& frame, std::initializer_list<ScrubMove> moves) {
    for (const ScrubMove& m : moves) {
        x += m.dx;
        y += m.dy;
        app.x().move_pointer(x, y);
        int next = app.wait_for_change(frame);
        if (next != frame) next = app.settle();
        EXPECT_EQ(next, wrap(frame + m.step)) << "move by (" << m.dx << "," << m.dy << ") to (" << x
                                              << "," << y << ") from picture " << frame;
        frame = next;
    }
}

// A forward run started by "+", then a click: the first move stops the run (where it is, as it
// was run by command), later moves step; a second click resumes the run.
TEST(PointerTest, ClickEntersScrubModeAndASecondClickResumesTheRun) {
    Carousel app;
    app.stop();
    app.x().type('+');
    int x = 400, y = 200;
    app.x().move_pointer(x, y);  // normal mode: a fast pace from the position
    app.x().click();
    const std::vector<int> running = distinct_frames(app.sample_for(500ms));
    EXPECT_GE(running.size(), 5u) << "a click alone must not stop the run; seen "
                                  << describe(running);
    y += 20;
    app.x().move_pointer(x, y);  // first move in scrub mode: the run stops
    int frame = app.settle();
    scrub(app, x, y, frame,
          {{0, 25, +1},
           {0, 25, +1},
           {0, -25, -1},
           {0, -25, -1},
           {0, -25, -1},
           {40, 0, +1},
           {0, 60, +1}});

    app.x().click();  // far from the first click and seconds later: no double-click
    const std::vector<int> seen = distinct_frames(app.sample_for(1s));
    EXPECT_GE(seen.size(), 5u) << "the run should resume; seen " << describe(seen);
    EXPECT_TRUE(app.process().running());
}

// Entering scrub mode while stopped saves "stopped": after scrubbing, the second click leaves the
// pictures where the scrubbing left them.
TEST(PointerTest, LeavingScrubModeKeepsAStoppedTurntableStopped) {
    Carousel app;
    int frame = app.stop();
    int x = 300, y = 300;
    app.x().move_pointer(x, y);
    EXPECT_EQ(app.sample_for(300ms).back().frame, frame) << "a pointer move alone must not step";
    app.x().click();
    scrub(app, x, y, frame, {{0, 30, +1}, {0, 30, +1}, {0, -30, -1}});

    app.x().click();
    const std::vector<int> seen = distinct_frames(app.sample_for(1s));
    EXPECT_EQ(seen, std::vector<int>{frame}) << "seen " << describe(seen);
    // Back in normal mode moves set the pace again and do not step.
    app.x().move_pointer(x + 100, y - 100);
    const std::vector<int> after_move = distinct_frames(app.sample_for(600ms));
    EXPECT_EQ(after_move, std::vector<int>{frame}) << "seen " << describe(after_move);
}

}  // namespace
}  // namespace carousel_e2e
