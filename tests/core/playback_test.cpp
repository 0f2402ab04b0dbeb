// The playback driven through the scripted window: the start sequence, what reaches the loop
// from the input and when, and the invariants under long random input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scripted_window.h"

namespace carousel {
namespace {

using enum RunState;

// Pointer at the top-left corner in normal mode: pace 0, so passes cost next to nothing.
const ScriptedEvent kFastPace = move(0, 0);

std::vector<int> tail(const std::vector<int>& v, std::size_t from) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}

// What the start sequence asks of the window: picture 0 loaded and shown, then each further
// picture loaded with one pump after it.
std::vector<std::string> start_sequence_log() {
    std::vector<std::string> expected = {"load 0", "show 0"};
    for (int i = 1; i < kFrameCount; ++i) {
        expected.push_back("load " + std::to_string(i));
        expected.push_back("pump " + std::to_string(i));
    }
    return expected;
}

TEST(StartSequence, ShowsPictureZeroFirstAndPumpsOnceAfterEachFurtherEntry) {
    ScriptedWindow window(kFirstPassPump);
    PlaybackState at_first_pause;
    window.before_events = [&](int pump) {
        if (pump == kFirstPassPump) at_first_pause = window.state();
    };
    window.run();

    std::vector<std::string> expected = start_sequence_log();
    expected.push_back("show 1");  // the first pass: the start state is a forward run
    expected.push_back("pump " + std::to_string(kFirstPassPump));
    EXPECT_EQ(window.log(), expected);
    EXPECT_EQ(at_first_pause,
              (PlaybackState{.pace = kStartPace, .frame = 1, .run = {.state = kRunning}}));
}

// For a browser's reduced motion: the same start, ending stopped on picture 0 until input.
TEST(StartSequence, StoppedOnFirstPictureWaitsForInputThenActsAsUsual) {
    ScriptedWindow window(kFirstPassPump + 6);
    PlaybackState at_first_pause;
    window.before_events = [&](int pump) {
        if (pump == kFirstPassPump) at_first_pause = window.state();
    };
    window.at_pump(5, {key(u'+')});  // overwritten, as in a running start
    window.at_pump(kFirstPassPump + 2, {kFastPace, key(u'+')});
    window.at_pump(kFirstPassPump + 4, {key(u'/')});
    window.run(StartMode::kStoppedOnFirstPicture);

    std::vector<std::string> expected = start_sequence_log();
    expected.push_back("show 0");
    expected.push_back("pump " + std::to_string(kFirstPassPump));
    ASSERT_GE(window.log().size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(
                  window.log().begin(),
                  window.log().begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(at_first_pause,
              (PlaybackState{.pace = kStartPace, .frame = 0, .run = {.state = kStopped}}));
    // Picture 0 stays for three passes; "+" runs forward (two, then one); "/" only stops.
    EXPECT_EQ(window.shown(), (std::vector<int>{0, 0, 0, 0, 2, 3, 3, 3}));
}

TEST(StartSequence, CommandsAndPaceGivenWhileLoadingAreOverwritten) {
    ScriptedWindow window(kFirstPassPump + 2);
    window.at_pump(2, {key(u'-')});
    window.at_pump(5, {move(10, 20)});
    window.at_pump(kLoadingPumps, {key(u'/'), move(3, 3)});
    double pace_in_first_pause = 0;
    window.before_events = [&](int pump) {
        if (pump == kFirstPassPump) pace_in_first_pause = window.state().pace;
    };
    window.at_pump(kFirstPassPump, {kFastPace});
    window.run();

    EXPECT_EQ(pace_in_first_pause, kStartPace);
    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(StartSequence, EscapeWhileLoadingEndsBeforeTheNextEntry) {
    ScriptedWindow window(100);
    window.at_pump(3, {key(27), key(u'+')});
    window.run();

    ASSERT_TRUE(window.ended());
    const std::vector<std::string> last(window.log().end() - 3, window.log().end());
    EXPECT_EQ(last, (std::vector<std::string>{"load 3", "pump 3", "end"}));
    EXPECT_EQ(window.state().run.state, kStopped) << "nothing after Escape runs";
}

// Before each show the window hears how long the pause after it lasts: the pace it counts to.
TEST(Loop, TellsTheWindowHowLongThePauseAfterEachShowLasts) {
    ScriptedWindow window(kFirstPassPump + 2);
    window.at_pump(kFirstPassPump, {move(1, 1)});  // pace 30: 31 steps of 100 ns
    window.run();

    EXPECT_EQ(
        window.next_pump_ns(),
        (std::vector<std::int64_t>{count_length_ns(0), count_length_ns(kStartPace), 3'100, 3'100}));
    EXPECT_EQ(window.shown().size(), window.next_pump_ns().size());
}

// Commands given in the same pause: the one handled last wins, and one pass applies one command.
TEST(Loop, OnlyTheLastCommandOfAPauseTakesEffect) {
    const struct {
        const char* keys;
        std::vector<int> shown;  // pictures of the next three passes, from picture 1
    } kCases[] = {
        {"-*", {2, 2, 2}},      // step forward, as nothing runs by command
        {"+/", {0, 0, 0}},      // step back; "+" applied too would have reached 3
        {"/-", {23, 22, 21}},   // run backward
        {"*+,", {3, 4, 5}},     // run forward
        {"x-a", {23, 22, 21}},  // unbound keys in between change nothing
    };
    for (const auto& c : kCases) {
        ScriptedWindow window(kFirstPassPump + 3);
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
        bool scrubbing_after;  // the click of a double-click's first press toggles scrub mode
    } kCases[] = {
        {"escape", {key(27), key(u'-'), click()}, false},
        {"escape in scrub mode", {click(), move(1, 1), key(27), key(u'-')}, true},
        {"double-click", {click(), double_click(), key(u'-'), click()}, true},
    };
    for (const auto& c : kCases) {
        ScriptedWindow window(100);
        window.at_pump(kFirstPassPump, {kFastPace});
        window.at_pump(kFirstPassPump + 2, c.events);
        window.run();

        ASSERT_TRUE(window.ended()) << c.name;
        EXPECT_EQ(window.log().back(), "end") << c.name;
        EXPECT_EQ(window.log()[window.log().size() - 2],
                  "pump " + std::to_string(kFirstPassPump + 2))
            << c.name << ": no show and no pump after the end";
        EXPECT_NE(window.state().run.state, kRunBackward) << c.name;
        EXPECT_EQ(window.state().scrubbing, c.scrubbing_after) << c.name;
    }
}

TEST(Loop, StoppedPassesShowTheSamePictureAndStillPump) {
    ScriptedWindow window(kFirstPassPump + 5);
    window.at_pump(kFirstPassPump, {kFastPace, key(u'.')});
    window.run();

    EXPECT_EQ(tail(window.shown(), 2), (std::vector<int>{2, 2, 2, 2, 2}));
    EXPECT_EQ(window.pumps(), kFirstPassPump + 5);
}

TEST(Scrub, LeavingResumesTheSavedRunWithItsPendingCommand) {
    ScriptedWindow window(kFirstPassPump + 5);
    // "-" is still pending when the click saves the run state.
    window.at_pump(kFirstPassPump, {kFastPace, key(u'-'), click()});
    window.at_pump(kFirstPassPump + 1, {move(5, 10)});  // first move: stops the "-" run, no step
    window.at_pump(kFirstPassPump + 2, {move(5, 12)});  // down: step forward
    window.at_pump(kFirstPassPump + 3, {click()});      // leave: "-" again
    window.run();

    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 23, 23, 0, 22, 21}));
}

TEST(Scrub, ClickWhileLoadingThenLeavingAfterLoadingStopsTheRun) {
    ScriptedWindow window(kFirstPassPump + 3);
    window.at_pump(3, {click()});  // saves the empty run state
    window.at_pump(kFirstPassPump, {click(), kFastPace});
    window.run();

    EXPECT_EQ(window.shown(), (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ(window.state().run, RunStatus{});
}

TEST(Scrub, ManyMovesInOnePauseStepOnceInTheLastDirection) {
    ScriptedWindow window(kFirstPassPump + 3);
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
        ScriptedWindow window(kPumps);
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
        window.on_show = [&](int picture) {
            const PlaybackState& state = window.state();
            if (picture != state.frame || picture < 0 || picture >= kFrameCount) ++bad_index;
            if (state.run.backward_by_command && state.run.forward_by_command) ++bad_flags;
            if (previous >= 0) {
                const int forward = (picture - previous + kFrameCount) % kFrameCount;
                if (forward > 2 && forward < kFrameCount - 2) ++bad_moves;
            }
            previous = picture;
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
