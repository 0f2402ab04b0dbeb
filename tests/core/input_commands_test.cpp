// The key, click, pointer-move and double-click handlers against the command and pointer rules.
#include <gtest/gtest.h>

#include <cmath>

#include "scripted_window.h"

namespace carousel {
namespace {

// A state with every field set, so a handler that writes more than it should is caught.
PlaybackState busy_state() {
    return {.k = 777, .l = 9, .m = 1, .mm = 0, .n = 1, .nm = 0, .n1 = 3, .m1 = 0, .mm1 = 1,
            .yyy = 4.5f};
}

TEST(KeyPress, BoundCharactersWriteTheirCommandAndNothingElse) {
    const struct {
        char16_t character;
        int command;
    } kBindings[] = {{u'-', -1}, {u'+', 3}, {u',', 3}, {u'/', -2},
                     {u'*', 2},  {u' ', 2}, {u'.', 2}};
    for (const auto& binding : kBindings) {
        PlaybackState state = busy_state();
        ScriptedWindow window(state, 1);
        on_key_press(state, window, binding.character);
        PlaybackState expected = busy_state();
        expected.n = binding.command;
        EXPECT_EQ(state.n, binding.command) << "character " << char(binding.character);
        EXPECT_EQ(state, expected)
            << "character " << char(binding.character) << " wrote another field";
    }
}

TEST(KeyPress, OtherCodesChangeNothing) {
    // Letters in both cases, digits, the unshifted "+" key, Enter, Tab, a NUL, the fullwidth
    // plus sign, and codes whose low byte is a bound character.
    const std::uint16_t kIgnored[] = {'a', 'A', 'p', 'P', '0', '8', '=', '_', '\r', '\n', '\t', 0,
                                      0xFF0B, 0x012D, 0x2D00, 0x012E, 0x0120, 127, 0xFFFF};
    for (std::uint16_t code : kIgnored) {
        PlaybackState state = busy_state();
        ScriptedWindow window(state, 1);
        on_key_press(state, window, code);
        const PlaybackState expected = busy_state();
        EXPECT_EQ(state, expected) << "code " << code;
    }
}

TEST(KeyPress, EscapeEndsTheProgramWithoutWritingState) {
    PlaybackState state = busy_state();
    ScriptedWindow window(state, 1);
    EXPECT_THROW(on_key_press(state, window, 27), ProgramEnded);
    const PlaybackState expected = busy_state();
    EXPECT_EQ(state, expected);
}

TEST(DoubleClick, EndsTheProgramInEitherMode) {
    for (int mode : {0, 1}) {
        PlaybackState state;
        state.nm = mode;
        ScriptedWindow window(state, 1);
        EXPECT_THROW(on_double_click(window), ProgramEnded) << "mode " << mode;
    }
}

TEST(Click, SavesTheRunStateOnEntryAndPutsItBackOnExit) {
    const struct {
        int n, m, mm;
    } kRunStates[] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 0, 0}, {-1, 0, 0}, {3, 1, 0}, {-2, 0, 1}};
    for (const auto& run : kRunStates) {
        PlaybackState state{.k = 5, .l = 3, .m = run.m, .mm = run.mm, .n = run.n};
        on_click(state);
        EXPECT_EQ(state.nm, 1);
        EXPECT_EQ(state.n1, run.n);
        EXPECT_EQ(state.m1, run.m);
        EXPECT_EQ(state.mm1, run.mm);
        // Entering changes nothing visible: the run goes on until the pointer moves.
        EXPECT_EQ(state.n, run.n);
        EXPECT_EQ(state.m, run.m);
        EXPECT_EQ(state.mm, run.mm);

        // Scrubbing stops the run; leaving puts the saved set back, a pending command included.
        state.n = 0;
        state.m = 0;
        state.mm = 0;
        on_click(state);
        EXPECT_EQ(state.nm, 0);
        EXPECT_EQ(state.n, run.n);
        EXPECT_EQ(state.m, run.m);
        EXPECT_EQ(state.mm, run.mm);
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
        double min_k, max_k;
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
        on_pointer_move(state, 1, 0, c.x, c.y);
        EXPECT_GE(state.k, c.min_k) << c.where;
        EXPECT_LE(state.k, c.max_k) << c.where;
        EXPECT_EQ(state.k, static_cast<double>(static_cast<float>(state.k)))
            << c.where << ": the pace is a single-precision value";
        // Normal mode writes the pace only.
        PlaybackState expected = busy_state();
        expected.k = state.k;
        EXPECT_EQ(state, expected) << c.where;
    }
}

TEST(PointerMove, PaceIsRoundedToSinglePrecisionAfterEachProduct) {
    // Pixel (1, 45): (X * 30) * Y rounded to float at each product gives 0x1.865fb6p-1, which
    // differs from both the double product and X * (30 * Y) in float.
    const float x = 0x1.dc3ff2p-7f;
    const float y = 0x1.bfa8p+0f;
    PlaybackState state;
    on_pointer_move(state, 0, 0, x, y);
    EXPECT_EQ(state.k, static_cast<double>(0x1.865fb6p-1f));
    EXPECT_NE(state.k, static_cast<double>(x) * 30.0 * static_cast<double>(y));
}

TEST(PointerMove, ScrubModeStepsByVerticalDirection) {
    PlaybackState state{.k = 1'000'000, .n = 1};
    on_click(state);  // enter scrub mode
    const struct {
        float y;
        int n;
        const char* why;
    } kMoves[] = {
        {5.0f, 2, "first move compares with the empty height, 0: forward"},
        {5.0f, 2, "sideways: level counts as down"},
        {3.0f, -2, "up"},
        {3.5f, 2, "down"},
        {-1.0f, -2, "dragged above the area"},
        {-1.0f, 2, "level again"},
        {40.0f, 2, "dragged below the area"},
    };
    for (const auto& move : kMoves) {
        state.k = 1;
        on_pointer_move(state, 1, 0, 7.0f, move.y);
        EXPECT_EQ(state.n, move.n) << move.why;
        EXPECT_EQ(state.k, 10'000) << move.why;
        EXPECT_EQ(state.yyy, move.y) << move.why;
    }
}

TEST(PointerMove, ScrubHeightSurvivesLeavingAndReenteringScrubMode) {
    PlaybackState state{.n = 1};
    on_click(state);
    on_pointer_move(state, 0, 0, 1.0f, 20.0f);
    on_click(state);  // leave
    on_pointer_move(state, 0, 0, 1.0f, 10.0f);  // normal mode: pace only
    EXPECT_EQ(state.yyy, 20.0f);
    EXPECT_EQ(state.k, static_cast<double>((1.0f * 30.0f) * 10.0f));
    on_click(state);  // enter again
    on_pointer_move(state, 0, 0, 1.0f, 15.0f);
    EXPECT_EQ(state.n, -2) << "15 is above the last height seen in scrub mode";
}

}  // namespace
}  // namespace carousel
