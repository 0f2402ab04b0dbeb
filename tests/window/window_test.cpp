// The window as the X server sees it: where it is, what it is called, how it asks to be
// treated, and that the pictures fill it pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "harness.h"

namespace carousel_e2e {
namespace {

constexpr char kTitle[] = "         Use: SpaceBar + - / * mouse , .      ESC to Quit";

TEST(WindowTest, ClientAreaIs1024x768AtTheScreensTopLeftCorner) {
    Carousel app;
    XClient::Geometry g = app.x().geometry(app.window());
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 768);
    EXPECT_EQ(g.border, 0) << "the window should be borderless";
}

TEST(WindowTest, TitleIsTheInstructionLine) {
    static_assert(sizeof kTitle - 1 == 57);
    Carousel app;
    const unsigned long w = app.window();
    EXPECT_EQ(app.x().text_property(w, "WM_NAME"), std::optional<std::string>(kTitle));
    EXPECT_EQ(app.x().text_property(w, "_NET_WM_NAME"), std::optional<std::string>(kTitle));
}

TEST(WindowTest, AsksForNoTaskbarButton) {
    Carousel app;
    std::vector<std::string> state = app.x().atom_list_property(app.window(), "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end())
        << "_NET_WM_STATE has " << state.size() << " entries";
}

TEST(WindowTest, TakesTheKeyboardFocusWhenShown) {
    Carousel app;
    const auto deadline = Clock::now() + 5s;
    unsigned long focus = app.x().focus();
    while (!app.x().is_inside(focus, app.window()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        focus = app.x().focus();
    }
    EXPECT_TRUE(app.x().is_inside(focus, app.window()))
        << "focus is on window 0x" << std::hex << focus << ", the program's window is 0x"
        << app.window();
}

// How far the screen is from picture `frame`: the mean difference per channel, and the share of
// pixels with a channel more than 48 away.
struct PictureDifference {
    double mean;
    double far_off_share;
};
PictureDifference difference_from(const Screenshot& shot, int frame) {
    const Screenshot expected = reference_picture(frame);
    long long total = 0;
    long long far_off = 0;  // pixels with a channel more than 48 away from the picture's
    for (std::size_t i = 0; i < shot.rgb.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            int d = std::abs(static_cast<int>((shot.rgb[i] >> shift) & 0xff) -
                             static_cast<int>((expected.rgb[i] >> shift) & 0xff));
            total += d;
            worst = std::max(worst, d);
        }
        if (worst > 48) ++far_off;
    }
    return {static_cast<double>(total) / static_cast<double>(shot.rgb.size() * 3),
            static_cast<double>(far_off) / static_cast<double>(shot.rgb.size())};
}

// With the turntable at rest, the whole client area must be the picture, unscaled and unshifted.
TEST(WindowTest, PicturesAreDrawnOneToOneFromTheTopLeft) {
    Carousel app;
    const int frame = app.stop();
    const PictureDifference difference = difference_from(app.x().capture(), frame);
    EXPECT_LT(difference.mean, 2.0) << "mean difference per channel from picture " << frame;
    EXPECT_LT(difference.far_off_share, 0.002)
        << difference.far_off_share * 100 << " % of the pixels differ clearly from picture "
        << frame;
}

// Stepped through the whole cycle at rest, each of the 24 pictures is painted as its JPEG
// decodes, the whole client area.
TEST(WindowTest, EveryPictureIsPaintedAsItsJpegDecodes) {
    Carousel app;
    int frame = app.stop();
    for (int step = 0; step < kFrameCount; ++step) {
        const PictureDifference difference = difference_from(app.x().capture(), frame);
        EXPECT_LT(difference.mean, 2.0) << "mean difference per channel from picture " << frame;
        EXPECT_LT(difference.far_off_share, 0.002)
            << difference.far_off_share * 100 << " % of the pixels differ clearly from picture "
            << frame;
        const int next = app.after_key('.', frame);
        ASSERT_EQ(next, wrap(frame + 1)) << "'.' from picture " << frame;
        frame = next;
    }
}

}  // namespace
}  // namespace carousel_e2e
