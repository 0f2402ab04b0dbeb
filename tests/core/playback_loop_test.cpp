// The engine driven through the scripted window: the start sequence, what reaches the loop from
// the handlers and when, and the invariants under long random input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scripted_window.h"

namespace carousel {
namespace {

// Pointer at the top-left corner in normal mode: pace 0, so passes cost next to nothing.
const ScriptedEvent kFastPace = move(0, 0);

std::vector<int> tail(const std::vector<int>& v, std::size_t from) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

TEST(StartSequence, ShowsPictureZeroFirstAndPumpsOnceAfterEachFurtherEntry) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump);
    PlaybackState at_first_pause;
    window.before_events = [&](int pump) {
        if (pump == kFirstPassPump) at_first_pause = state;
    };
    window.run();

    std::vector<std::string> expected = {"holder 0", "show 0"};
    for (int i = 1; i < kFrameCount; ++i) {
        expected.push_back("holder " + std::to_string(i));
        expected.push_back("pump " + std::to_string(i));
    }
    expected.push_back("show 1");  // the first pass: the start state is a forward run
    expected.push_back("pump " + std::to_string(kFirstPassPump));
    EXPECT_EQ(window.log(), expected);
    EXPECT_EQ(at_first_pause, (PlaybackState{.k = kStartPace, .l = 1, .n = kRunning}));
}

TEST(StartSequence, CommandsAndPaceGivenWhileLoadingAreOverwritten) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump + 2);
    window.at_pump(2, {key(u'-')});
    window.at_pump(5, {move(10, 20)});
    window.at_pump(kLoadingPumps, {key(u'/'), move(3, 3)});
    double pace_in_first_pause = 0;
    window.before_events = [&](int pump) {
        if (pump == kFirstPassPump) pace_in_first_pause = state.k;
    };
    window.at_pump(kFirstPassPump, {kFastPace});
    window.run();

    EXPECT_EQ(pace_in_first_pause, kStartPace);
    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(StartSequence, EscapeWhileLoadingEndsBeforeTheNextEntry) {
    PlaybackState state;
    ScriptedWindow window(state, 100);
    window.at_pump(3, {key(27), key(u'+')});
    window.run();

    ASSERT_TRUE(window.ended());
    const std::vector<std::string> last(window.log().end() - 3, window.log().end());
    EXPECT_EQ(last, (std::vector<std::string>{"holder 3", "pump 3", "end"}));
    EXPECT_EQ(state.n, 0) << "nothing after Escape runs";
}

// Commands given in the same pause: the one handled last wins, and one pass applies one command.
TEST(Loop, OnlyTheLastCommandOfAPauseTakesEffect) {
    const struct {
        const char* keys;
        std::vector<int> shown;  // pictures of the next three passes, from picture 1
    } kCases[] = {
        {"-*", {2, 2, 2}},     // step forward, as nothing runs by command
        {"+/", {0, 0, 0}},     // step back; "+" applied too would have reached 3
        {"/-", {23, 22, 21}},  // run backward
        {"*+,", {3, 4, 5}},    // run forward
        {"x-a", {23, 22, 21}}, // unbound keys in between change nothing
    };
    for (const auto& c : kCases) {
        PlaybackState state;
        ScriptedWindow window(state, kFirstPassPump + 3);
        std::vector<ScriptedEvent> events = {kFastPace};
        for (const char* ch = c.keys; *ch; ++ch) events.push_back(key(static_cast<char16_t>(*ch)));
        window.at_pump(kFirstPassPump, events);
        window.run();
        EXPECT_EQ(tail(window.shown(), 2), c.shown) << "keys " << c.keys;
    }
}

TEST(Loop, EscapeOrDoubleClickEndsAtOnceAndNothingAfterItRuns) {
    const struct {
        const char* name;
        std::vector<ScriptedEvent> events;
        int nm_after;  // the click of a double-click's first press toggles scrub mode first
    } kCases[] = {
        {"escape", {key(27), key(u'-'), click()}, 0},
        {"escape in scrub mode", {click(), move(1, 1), key(27), key(u'-')}, 1},
        {"double-click", {click(), double_click(), key(u'-'), click()}, 1},
    };
    for (const auto& c : kCases) {
        PlaybackState state;
        ScriptedWindow window(state, 100);
        window.at_pump(kFirstPassPump, {kFastPace});
        window.at_pump(kFirstPassPump + 2, c.events);
        window.run();

        ASSERT_TRUE(window.ended()) << c.name;
        EXPECT_EQ(window.log().back(), "end") << c.name;
        EXPECT_EQ(window.log()[window.log().size() - 2],
                  "pump " + std::to_string(kFirstPassPump + 2))
            << c.name << ": no show and no pump after the end";
        EXPECT_NE(state.n, kRunBackward) << c.name;
        EXPECT_EQ(state.nm, c.nm_after) << c.name;
    }
}

TEST(Loop, StoppedPassesShowTheSamePictureAndStillPump) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump + 5);
    window.at_pump(kFirstPassPump, {kFastPace, key(u'.')});
    window.run();

    EXPECT_EQ(tail(window.shown(), 2), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(window.pumps(), kFirstPassPump + 5);
}

TEST(Scrub, LeavingResumesTheSavedRunWithItsPendingCommand) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump + 5);
    // "-" is still pending when the click saves the run state.
    window.at_pump(kFirstPassPump, {kFastPace, key(u'-'), click()});
    window.at_pump(kFirstPassPump + 1, {move(5, 10)});  // first move: stops the "-" run, no step
    window.at_pump(kFirstPassPump + 2, {move(5, 12)});  // down: step forward
    window.at_pump(kFirstPassPump + 3, {click()});      // leave: "-" again
    window.run();

    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 23, 23, 0, 22, 21}));
}

TEST(Scrub, ClickWhileLoadingThenLeavingAfterLoadingStopsTheRun) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump + 3);
    window.at_pump(3, {click()});  // saves the empty run state
    window.at_pump(kFirstPassPump, {click(), kFastPace});
    window.run();

    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ(state.n, 0);
    EXPECT_EQ(state.m, 0);
    EXPECT_EQ(state.mm, 0);
}

TEST(Scrub, ManyMovesInOnePauseStepOnceInTheLastDirection) {
    PlaybackState state;
    ScriptedWindow window(state, kFirstPassPump + 3);
    window.at_pump(kFirstPassPump, {kFastPace, key(u'/'), click()});
    window.at_pump(kFirstPassPump + 1, {move(1, 10), move(1, 11), move(1, 12), move(1, 13)});
    window.at_pump(kFirstPassPump + 2, {move(1, 14), move(1, 15), move(1, 2)});
    window.run();

    // "/" steps 1 -> 0; four moves down step once; three down and one up step back once.
    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 0, 1, 0}));
}

// Long random input through the loop: whatever arrives, the picture index stays in range, the
// two run flags are never both set, a pass moves at most two pictures, and the loop goes on
// showing and pumping.
TEST(Loop, RandomInputKeepsTheInvariants) {
    const std::u16string kKeys = u"-+,/*. aZ0=\r\t";
    constexpr int kPumps = 1500;
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        auto chance = [&](int percent) {
            return std::uniform_int_distribution<int>(0, 99)(random) < percent;
        };
        PlaybackState state;
        ScriptedWindow window(state, kPumps);
        for (int pump = 1; pump <= kPumps; ++pump) {
            std::vector<ScriptedEvent> events;
            if (pump == kFirstPassPump) events.push_back(kFastPace);
            const int count = std::uniform_int_distribution<int>(0, 3)(random);
            for (int i = 0; i < count; ++i) {
                if (chance(40)) {
                    events.push_back(key(kKeys[random() % kKeys.size()]));
                } else if (chance(15)) {
                    events.push_back(click());
                } else {
                    // Inside the area and beyond it, as while a button is held.
                    events.push_back(move(std::uniform_real_distribution<float>(-2, 17)(random),
                                          std::uniform_real_distribution<float>(-2, 32)(random)));
                }
            }
            window.at_pump(pump, events);
        }
        int previous = -1;
        int bad_moves = 0, bad_flags = 0, bad_index = 0;
        window.on_show = [&](int frame) {
            if (frame != state.l || frame < 0 || frame >= kFrameCount) ++bad_index;
            if (state.m == 1 && state.mm == 1) ++bad_flags;
            if (previous >= 0) {
                const int forward = (frame - previous + kFrameCount) % kFrameCount;
                if (forward > 2 && forward < kFrameCount - 2) ++bad_moves;
            }
            previous = frame;
        };
        window.run();

        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_FALSE(window.ended());
        EXPECT_EQ(window.pumps(), kPumps);
        EXPECT_EQ(bad_index, 0);
        EXPECT_EQ(bad_flags, 0);
        EXPECT_EQ(bad_moves, 0);
        // After loading, every pass shows once and pumps once.
        const int passes = kPumps - kLoadingPumps;
        EXPECT_EQ(window.shown().size(), static_cast<std::size_t>(1 + passes));
        for (std::size_t i = 2 * kFrameCount; i + 1 < window.log().size(); i += 2) {
            ASSERT_EQ(window.log()[i].rfind("show ", 0), 0u) << "entry " << i;
            ASSERT_EQ(window.log()[i + 1].rfind("pump ", 0), 0u) << "entry " << i + 1;
        }
    }
}

}  // namespace
}  // namespace carousel
