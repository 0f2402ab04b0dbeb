// The Windows program under Wine, seen from the X server Wine draws on: the window's place,
// size and title, the pictures playing pixel for pixel, "/" and "+", and the ways out.
// Wine is not Windows: this shows the program works through the Windows API as Wine provides
// it; docs/windows.md says what only a real Windows can show.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "harness.h"

namespace carousel_e2e {
namespace {

// Wine asks a window manager for the keyboard focus and takes none itself; these servers run
// no window manager, so the tests that type give the focus as one would. Given once the
// pictures play, it comes with a pointer move Wine reports at the window's edge, which sets a
// fast pace; given when the window is mapped (kSingleSteppedFocused), that move comes while the
// pictures load, and loading sets the start pace after it.
void give_focus(Carousel& app) { app.x().set_focus(app.window()); }

// How long the screen must stay the same to count as at rest: Wine copies the window to the
// X server later than a native client, and more so on a busy machine.
constexpr Clock::duration kQuiet = 1500ms;

// Readings closer together than this see every picture of a run at the start pace (each stays
// about 100 ms): a picture missing between them never reached the screen.
constexpr Clock::duration kCloseReadings = 40ms;
// Changes of picture read that closely that a run must show to be judged.
constexpr int kChangesToJudge = 8;

bool read_closely(const Sample& before, const Sample& after) {
    return after.at - before.at <= kCloseReadings;
}

// The changes of picture in `samples` read closely enough to judge.
int close_changes(const std::vector<Sample>& samples) {
    int changes = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].frame != samples[i - 1].frame && read_closely(samples[i - 1], samples[i]))
            ++changes;
    }
    return changes;
}

// Reads a run until kChangesToJudge changes have been read closely: on a busy machine the test
// itself is held up now and then, and a change read across such a gap proves nothing.
std::vector<Sample> read_run(Carousel& app) {
    std::vector<Sample> samples = app.sample_for(1s);
    const auto end = Clock::now() + 15s;
    while (close_changes(samples) < kChangesToJudge && Clock::now() < end) {
        const std::vector<Sample> more = app.sample_for(500ms);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return samples;
}

// Each change in `samples` read closely goes forward by one picture: every picture of the run
// reaches the screen, none goes back.
::testing::AssertionResult runs_forward(const std::vector<Sample>& samples) {
    const std::vector<int> seen = distinct_frames(samples);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& before = samples[i - 1];
        const Sample& after = samples[i];
        if (after.frame == before.frame || !read_closely(before, after)) continue;
        if (cycle_step(before.frame, after.frame) != 1) {
            const auto apart =
                std::chrono::duration_cast<std::chrono::milliseconds>(after.at - before.at);
            return ::testing::AssertionFailure()
                   << "picture " << before.frame << " was followed by " << after.frame
                   << " in readings " << apart.count() << " ms apart; seen " << describe(seen);
        }
    }
    if (const int judged = close_changes(samples); judged < kChangesToJudge) {
        return ::testing::AssertionFailure()
               << "only " << judged << " changes read closely in " << samples.size()
               << " readings; seen " << describe(seen);
    }
    return ::testing::AssertionSuccess();
}

// The mean difference per colour channel between the screen and picture `frame`, 0 ... 255.
double mean_difference(const Screenshot& shot, int frame) {
    const Screenshot expected = reference_picture(frame);
    long long total = 0;
    for (std::size_t i = 0; i < shot.rgb.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            total += std::abs(static_cast<int>((shot.rgb[i] >> shift) & 0xff) -
                              static_cast<int>((expected.rgb[i] >> shift) & 0xff));
        }
    }
    return static_cast<double>(total) / static_cast<double>(shot.rgb.size() * 3);
}

constexpr char kTitle[] = "         Use: SpaceBar + - / * mouse , .      ESC to Quit";

TEST(WineWindowTest, ClientAreaIs1024x768AtTheScreensTopLeftCornerWithTheTitle) {
    Carousel app;
    const unsigned long w = app.window();
    const XClient::Geometry g = app.x().geometry(w);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 768);
    EXPECT_EQ(app.x().text_property(w, "_NET_WM_NAME"), std::optional<std::string>(kTitle));
}

// Wine maps a window that Windows keeps off the taskbar (SDL gives it a hidden owner) to the
// X state that asks the same of a taskbar.
TEST(WineWindowTest, AsksForNoTaskbarButton) {
    Carousel app;
    const std::vector<std::string> state =
        app.x().atom_list_property(app.window(), "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end())
        << "_NET_WM_STATE has " << state.size() << " entries";
}

// The opening run goes forward one picture a pass, every one of them on the screen, and at rest
// the whole client area is the picture, unscaled and unshifted.
TEST(WineWindowTest, PicturesRunForwardAndAreDrawnOneToOne) {
    Carousel app;
    EXPECT_TRUE(runs_forward(read_run(app)));

    give_focus(app);
    app.x().type('/');
    const int frame = app.settle(kQuiet, 15s);
    EXPECT_LT(mean_difference(app.x().capture(), frame), 2.0)
        << "mean difference per channel from picture " << frame;
}

// Stepped through the whole cycle at rest, each of the 24 pictures is painted as its JPEG
// decodes, the whole client area.
TEST(WineWindowTest, EveryPictureIsPaintedAsItsJpegDecodes) {
    Carousel app(Carousel::Start::kSingleSteppedFocused);
    app.x().type('/');
    int frame = app.settle(kQuiet, 15s);
    for (int step = 0; step < kFrameCount; ++step) {
        EXPECT_LT(mean_difference(app.x().capture(), frame), 2.0)
            << "mean difference per channel from picture " << frame;
        app.x().type('.');
        const int next = app.settle(kQuiet, 15s);
        ASSERT_EQ(next, wrap(frame + 1)) << "'.' from picture " << frame;
        frame = next;
    }
}

// "/" stops the run and the pictures rest; "+" runs them forward again at the start pace, every
// picture on the screen; "/" stops them again.
TEST(WineWindowTest, SlashStopsAndPlusRuns) {
    Carousel app(Carousel::Start::kSingleSteppedFocused);
    app.x().type('/');
    const int rest = app.settle(kQuiet, 15s);
    EXPECT_EQ(distinct_frames(app.sample_for(1500ms)), std::vector<int>{rest})
        << "after '/' the pictures should rest";

    app.x().type('+');
    std::vector<Sample> run;
    ASSERT_NE(app.wait_for_change(rest, 3s, &run), rest) << "'+' did not start a run";
    // From the first picture of the run on (the readings before it show the picture at rest).
    std::vector<Sample> running{run.back()};
    const std::vector<Sample> more = read_run(app);
    running.insert(running.end(), more.begin(), more.end());
    EXPECT_TRUE(runs_forward(running));
    EXPECT_EQ(cycle_step(rest, run.back().frame), 2)
        << "the first pass of '+' moves two; seen " << describe(distinct_frames(running));

    app.x().type('/');
    const int again = app.settle(kQuiet, 15s);
    EXPECT_EQ(distinct_frames(app.sample_for(1s)), std::vector<int>{again})
        << "after the second '/' the pictures should rest";
}

struct ExitCase {
    const char* name;
    std::function<void(Carousel&)> act;
};

[[maybe_unused]] void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class WineExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(WineExitTest, EndsWithStatusZero) {
    Carousel app;
    give_focus(app);
    GetParam().act(app);
    const std::optional<int> status = app.process().wait_for_exit(15s);
    ASSERT_TRUE(status) << "the program still runs 15 s later";
    EXPECT_TRUE(exited_with(status, 0))
        << "the program " << describe_wait_status(*status) << "; its stderr:\n"
        << app.process().stderr_text();
}

// Two clicks well within the double-click time (Wine's default, 500 ms) and radius.
void double_click(Carousel& app) {
    app.x().move_pointer(500, 400);
    std::this_thread::sleep_for(200ms);
    app.x().click();
    std::this_thread::sleep_for(80ms);
    app.x().click();
}

// The double-click time is the system's (here Wine's registry setting, 250 ms), not SDL's own
// 500 ms: two clicks 400 ms apart are two clicks, which enter and leave scrub mode, and the
// program goes on; two clicks 80 ms apart end it.
TEST(WineWindowTest, DoubleClickTimeIsTheSystems) {
    ChildProcess set_time({WINE_RUN, "reg", "add", "HKCU\\Control Panel\\Mouse", "/v",
                           "DoubleClickSpeed", "/d", "250", "/f"},
                          {});
    ASSERT_TRUE(exited_with(set_time.wait_for_exit(60s), 0)) << set_time.stderr_text();

    Carousel app;
    app.x().move_pointer(500, 400);
    std::this_thread::sleep_for(200ms);
    app.x().click();
    std::this_thread::sleep_for(400ms);
    app.x().click();
    EXPECT_FALSE(app.process().wait_for_exit(3s)) << "two clicks 400 ms apart ended the program";

    app.x().click();
    std::this_thread::sleep_for(80ms);
    app.x().click();
    const std::optional<int> status = app.process().wait_for_exit(15s);
    ASSERT_TRUE(status) << "a double-click within 250 ms did not end the program";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WineExitTest,
    testing::Values(ExitCase{"Escape", [](Carousel& app) { app.x().press_key(XK_Escape); }},
                    ExitCase{"EscapeWhileStopped",
                             [](Carousel& app) {
                                 app.stop();
                                 app.x().press_key(XK_Escape);
                             }},
                    ExitCase{"DoubleClick", double_click},
                    ExitCase{"CloseRequest",
                             [](Carousel& app) { app.x().request_close(app.window()); }}),
    [](const testing::TestParamInfo<ExitCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace carousel_e2e
