// The key, click, pointer-move and double-click input against the command and pointer rules.
#include <gtest/gtest.h>

#include <cmath>

#include "scripted_window.h"

namespace carousel {
namespace {

using enum RunState;

// A state with every field set, so a rule that writes more than it should is caught.
PlaybackState busy_state() {
    return {.pace = 777,
            .frame = 9,
            .run = {.state = kRunning, .backward_by_command = true},
            .scrubbing = false,
            .run_before_scrub = {.state = kRunForward, .forward_by_command = true},
            .scrub_height = 4.5f};
}

TEST(KeyPress, BoundCharactersWriteTheirCommandAndNothingElse) {
    const struct {
        char16_t character;
        int command;
    } kBindings[] = {{u'-', -1}, {u'+', 3}, {u',', 3}, {u'/', -2}, {u'*', 2}, {u' ', 2}, {u'.', 2}};
    for (const auto& binding : kBindings) {
        PlaybackState state = busy_state();
        state.take_key(binding.character);
        PlaybackState expected = busy_state();
        expected.run.state = static_cast<RunState>(binding.command);
        EXPECT_EQ(static_cast<int>(state.run.state), binding.command)
            << "character " << char(binding.character);
        EXPECT_EQ(state, expected)
            << "character " << char(binding.character) << " wrote another field";
    }
}

TEST(KeyPress, OtherCodesChangeNothing) {
    // Letters in both cases, digits, the unshifted "+" key, Enter, Tab, a NUL, the fullwidth
    // plus sign, and codes whose low byte is a bound character.
    const char16_t kIgnored[] = {'a',    'A',    'p',    'P',  '0',   '8',    '=',
                                 '_',    '\r',   '\n',   '\t', 0,     0xFF0B, 0x012D,
                                 0x2D00, 0x012E, 0x0120, 127,  0xFFFF};
    for (char16_t code : kIgnored) {
        PlaybackState state = busy_state();
        state.take_key(code);
        const PlaybackState expected = busy_state();
        EXPECT_EQ(state, expected) << "code " << static_cast<int>(code);
        // Through the playback too: nothing ends.
        ScriptedWindow window(1);
        EXPECT_NO_THROW(window.playback().key(code)) << "code " << static_cast<int>(code);
    }
}

// Input that leaves every field of the playback's state set: a run by command, scrub mode
// with a saved run, a scrub height, a pace.
void make_busy(Playback& playback) {
    playback.key(u'+');
    playback.move_to(3, 4);
    playback.click();
    playback.move_to(5, 6);
    playback.key(u'-');
}

TEST(KeyPress, EscapeEndsTheProgramWithoutWritingState) {
    ScriptedWindow window(1);
    make_busy(window.playback());
    const PlaybackState before = window.state();
    EXPECT_THROW(window.playback().key(27), ProgramEnded);
    EXPECT_EQ(window.state(), before);
    EXPECT_EQ(window.log(), (std::vector<std::string>{"end"}));
}

TEST(DoubleClick, EndsTheProgramInEitherModeWithoutWritingState) {
    for (bool scrubbing : {false, true}) {
        ScriptedWindow window(1);
        if (scrubbing) window.playback().click();
        ASSERT_EQ(window.state().scrubbing, scrubbing);
        const PlaybackState before = window.state();
        EXPECT_THROW(window.playback().double_click(), ProgramEnded) << "scrubbing " << scrubbing;
        EXPECT_EQ(window.state(), before);
    }
}

TEST(Click, SavesTheRunStateOnEntryAndPutsItBackOnExit) {
    const RunStatus kRuns[] = {
        {kRunning, false, false}, {kRunning, true, false},      {kRunning, false, true},
        {kStopped, false, false}, {kRunBackward, false, false}, {kRunForward, true, false},
        {kStepBack, false, true},
    };
    for (const RunStatus& run : kRuns) {
        PlaybackState state{.pace = 5, .frame = 3, .run = run};
        state.toggle_scrub();
        EXPECT_TRUE(state.scrubbing);
        EXPECT_EQ(state.run_before_scrub, run);
        // Entering changes nothing visible: the run goes on until the pointer moves.
        EXPECT_EQ(state.run, run);

        // Scrubbing stops the run; leaving puts the saved set back, a pending command included.
        state.run = {};
        state.toggle_scrub();
        EXPECT_FALSE(state.scrubbing);
        EXPECT_EQ(state.run, run);
    }
}

TEST(PointerMove, NormalModeSetsThePaceFromThePosition) {
    const float kRight = 14.882805824279785f;  // picture-area units at the right edge
    const float kBottom = 29.84375f;           // ... and at the bottom edge
    // The pointer on a pixel (px, py) of the 1024 x 768 area.
    auto at = [](int px, int py) {
        return std::pair{static_cast<float>(px * 14.882805824279785 / 1024),
                         static_cast<float>(py * 29.84375 / 768)};
    };
    const struct {
        const char* where;
        float x, y;
        double min_pace, max_pace;
    } kCases[] = {
        {"top-left corner", 0, 0, 0, 0},
        {"left edge", 0, kBottom, 0, 0},
        {"top edge", kRight, 0, 0, 0},
        {"bottom-right pixel", at(1023, 767).first, at(1023, 767).second, 13294, 13295},
        {"bottom-right edge", kRight, kBottom, 13324, 13325},
        {"middle", at(512, 384).first, at(512, 384).second, 3331, 3332},
        {"left of the area, dragged", -1, 10, -300, -300},
        {"beyond the bottom-right, dragged", 30, 60, 54000, 54000},
    };
    for (const auto& c : kCases) {
        PlaybackState state = busy_state();
        state.follow_pointer(c.x, c.y);
        EXPECT_GE(state.pace, c.min_pace) << c.where;
        EXPECT_LE(state.pace, c.max_pace) << c.where;
        EXPECT_EQ(state.pace, static_cast<double>(static_cast<float>(state.pace)))
            << c.where << ": the pace is a single-precision value";
        // Normal mode writes the pace only.
        PlaybackState expected = busy_state();
        expected.pace = state.pace;
        EXPECT_EQ(state, expected) << c.where;
    }
}

TEST(PointerMove, PaceIsRoundedToSinglePrecisionAfterEachProduct) {
    // Pixel (1, 45): (X * 30) * Y rounded to float at each product gives 0x1.865fb6p-1, which
    // differs from both the double product and X * (30 * Y) in float.
    const float x = 0x1.dc3ff2p-7f;
    const float y = 0x1.bfa8p+0f;
    PlaybackState state;
    state.follow_pointer(x, y);
    EXPECT_EQ(state.pace, static_cast<double>(0x1.865fb6p-1f));
    EXPECT_NE(state.pace, static_cast<double>(x) * 30.0 * static_cast<double>(y));
}

TEST(PointerMove, ScrubModeStepsByVerticalDirection) {
    PlaybackState state{.pace = 1'000'000, .run = {.state = kRunning}};
    state.toggle_scrub();  // enter scrub mode
    const struct {
        float y;
        RunState command;
        const char* why;
    } kMoves[] = {
        {5.0f, kStepForward, "first move compares with the empty height, 0: forward"},
        {5.0f, kStepForward, "sideways: level counts as down"},
        {3.0f, kStepBack, "up"},
        {3.5f, kStepForward, "down"},
        {-1.0f, kStepBack, "dragged above the area"},
        {-1.0f, kStepForward, "level again"},
        {40.0f, kStepForward, "dragged below the area"},
    };
    for (const auto& move : kMoves) {
        state.pace = 1;
        state.follow_pointer(7.0f, move.y);
        EXPECT_EQ(state.run.state, move.command) << move.why;
        EXPECT_EQ(state.pace, 10'000) << move.why;
        EXPECT_EQ(state.scrub_height, move.y) << move.why;
    }
}

TEST(PointerMove, ScrubHeightSurvivesLeavingAndReenteringScrubMode) {
    PlaybackState state{.run = {.state = kRunning}};
    state.toggle_scrub();
    state.follow_pointer(1.0f, 20.0f);
    state.toggle_scrub();               // leave
    state.follow_pointer(1.0f, 10.0f);  // normal mode: pace only
    EXPECT_EQ(state.scrub_height, 20.0f);
    EXPECT_EQ(state.pace, static_cast<double>((1.0f * 30.0f) * 10.0f));
    state.toggle_scrub();  // enter again
    state.follow_pointer(1.0f, 15.0f);
    EXPECT_EQ(state.run.state, kStepBack) << "15 is above the last height seen in scrub mode";
}

}  // namespace
}  // namespace carousel
