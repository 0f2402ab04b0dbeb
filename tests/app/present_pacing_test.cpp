// When the window presents: the picture on the display is not sent again, at most one present
// a refresh interval, and the picture shown last reaches the display within one interval.
#include "present_pacing.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace carousel {
namespace {

using Clock = PresentPacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr Clock::duration kInterval = microseconds(16'667);  // a 60 Hz display

const std::array<int, 3> kPictures{};  // stand-ins: only their addresses count
const void* picture(int i) { return &kPictures.at(static_cast<std::size_t>(i)); }

Clock::time_point at(Clock::duration since_start) { return Clock::time_point{} + since_start; }

PresentPacer pacer_at_60_hz() {
    PresentPacer pacer;
    pacer.set_refresh_interval(kInterval);
    return pacer;
}

TEST(PresentPacer, PresentsTheFirstPictureAtOnceAndNeverThePictureOnTheDisplayAgain) {
    PresentPacer pacer = pacer_at_60_hz();
    ASSERT_TRUE(pacer.shown(picture(0), at(milliseconds(100)), at(milliseconds(100))));
    pacer.presented(picture(0), at(milliseconds(100)));
    // Stopped: every pass shows it again, long after the interval is over.
    for (const auto when : {milliseconds(101), milliseconds(200), milliseconds(5000)}) {
        EXPECT_FALSE(pacer.shown(picture(0), at(when), at(when)));
        EXPECT_FALSE(pacer.waiting());
        EXPECT_FALSE(pacer.due(at(when), at(when)));
    }
}

TEST(PresentPacer, HoldsAPictureShownWithinTheIntervalUntilTheIntervalIsOver) {
    PresentPacer pacer = pacer_at_60_hz();
    ASSERT_TRUE(pacer.shown(picture(0), at(milliseconds(0)), at(milliseconds(0))));
    pacer.presented(picture(0), at(milliseconds(0)));
    // The next pass comes 1 ms later with a short pause ahead: held.
    EXPECT_FALSE(pacer.shown(picture(1), at(milliseconds(1)), at(milliseconds(2))));
    EXPECT_TRUE(pacer.waiting());
    EXPECT_FALSE(pacer.due(at(milliseconds(10)), at(milliseconds(10))));
    EXPECT_FALSE(pacer.due(at(kInterval - microseconds(1)), at(kInterval - microseconds(1))));
    EXPECT_TRUE(pacer.due(at(kInterval), at(kInterval)));
}

TEST(PresentPacer, PresentsAtOnceWhenTheNextChanceWouldMissTheDeadline) {
    // Pauses ahead of the show, from the fastest pace to the start pace.
    struct Case {
        Clock::duration pause;
        bool at_once;
    };
    const std::vector<Case> cases{{microseconds(0), false},
                                  {milliseconds(1), false},
                                  {kInterval, false},  // comes exactly at the deadline
                                  {kInterval + microseconds(1), true},
                                  {milliseconds(100), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("pause " + std::to_string(c.pause.count()) + " ns");
        PresentPacer pacer = pacer_at_60_hz();
        pacer.shown(picture(0), at(milliseconds(0)), at(milliseconds(0)));
        pacer.presented(picture(0), at(milliseconds(0)));
        EXPECT_EQ(pacer.shown(picture(1), at(microseconds(0)), at(c.pause)), c.at_once);
    }
}

TEST(PresentPacer, ForgetsAHeldPictureWhenTheLoopGoesBackToThePictureOnTheDisplay) {
    PresentPacer pacer = pacer_at_60_hz();
    pacer.shown(picture(0), at(milliseconds(0)), at(milliseconds(0)));
    pacer.presented(picture(0), at(milliseconds(0)));
    EXPECT_FALSE(pacer.shown(picture(1), at(milliseconds(1)), at(milliseconds(1))));
    EXPECT_FALSE(pacer.shown(picture(0), at(milliseconds(2)), at(milliseconds(2))));
    EXPECT_FALSE(pacer.waiting());
    EXPECT_FALSE(pacer.due(at(milliseconds(50)), at(milliseconds(50))));
}

// The loop at its fastest pace (a pass every 40 us, a new picture each pass) for a second,
// then stopped on the last one: count the presents and see when the last picture arrives.
TEST(PresentPacer, AFastLoopPresentsOnceAnIntervalAndItsLastPictureWithinOne) {
    for (const Clock::duration stop_after : std::vector<Clock::duration>{
             milliseconds(1000), microseconds(1'008'000), milliseconds(1017)}) {
        SCOPED_TRACE("stops after " + std::to_string(stop_after.count()) + " ns");
        PresentPacer pacer = pacer_at_60_hz();
        const Clock::duration pass = microseconds(40);
        std::vector<Clock::time_point> presents;
        const void* on_display = nullptr;
        int shown = 0;
        Clock::time_point last_new_show;
        for (Clock::duration t{}; t < milliseconds(1500); t += pass) {
            const bool running = t < stop_after;
            if (running) {
                shown = (shown + 1) % 3;
                last_new_show = at(t);
            }
            if (pacer.shown(picture(shown), at(t), at(t + pass / 2))) {
                pacer.presented(picture(shown), at(t));
                presents.push_back(at(t));
                on_display = picture(shown);
            }
            // The pump, half a pass later.
            if (pacer.due(at(t + pass / 2), at(t + pass))) {
                pacer.presented(picture(shown), at(t + pass / 2));
                presents.push_back(at(t + pass / 2));
                on_display = picture(shown);
            }
        }
        ASSERT_FALSE(presents.empty());
        for (std::size_t i = 1; i < presents.size(); ++i)
            EXPECT_GE(presents[i] - presents[i - 1], kInterval) << "present " << i;
        // About 60 a second while running, none once stopped and on the display.
        EXPECT_LE(presents.size(), 62u);
        EXPECT_GE(presents.size(), 55u);
        EXPECT_EQ(on_display, picture(shown)) << "the last picture never reached the display";
        EXPECT_LE(presents.back() - last_new_show, kInterval);
    }
}

}  // namespace
}  // namespace carousel
