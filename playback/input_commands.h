// The handlers of Picture1: key press, click, pointer move and double-click. They only write
// playback fields or end the program; the loop applies what they wrote on its next pass.
#pragma once

#include <array>
#include <cstdint>

#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// Character code of the Escape key: ends the program.
inline constexpr std::uint16_t kEscapeCode = 27;

// Key bindings. Columns: the typed character (compared exactly, no case folding), the value
// written to the command field n. The rows never share a character.
struct KeyCommand {
    char16_t character;
    int command;
};
inline constexpr std::array<KeyCommand, 7> kKeyCommands{{
    {u'-', kRunBackward},
    {u'+', kRunForward},
    {u',', kRunForward},
    {u'/', kStepBack},
    {u'*', kStepForward},
    {u' ', kStepForward},
    {u'.', kStepForward},
}};

// A typed character with its 16-bit code: Escape ends the program, a bound character writes
// its command into n, anything else does nothing.
void on_key_press(PlaybackState& state, PlaybackWindow& window, std::uint16_t code);

// A press and release of a pointer button: toggles scrub mode, saving the run state (n, m, mm)
// on entry and putting it back on exit.
void on_click(PlaybackState& state);

// The pointer moved to (x, y) in picture-area units (0 .. 14.88 across, 0 .. 29.84 down).
// Normal mode: the pace k becomes x * 30 * y in single precision. Scrub mode: k = 10,000 and a
// step forward when the pointer went down or level, back when it went up. Buttons and shift
// state are not used.
void on_pointer_move(PlaybackState& state, std::uint16_t button, std::uint16_t shift, float x,
                     float y);

// The second press of a double-click: ends the program.
[[noreturn]] void on_double_click(PlaybackWindow& window);

}  // namespace carousel
