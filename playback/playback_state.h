// The playback state: what the loop reads and the input writes, and the rules that move it.
// Every rule here is a plain computation on the fields; showing, pausing and ending the program
// belong to Playback (playback.h).
#pragma once

#include <array>

namespace carousel {

// Number of pictures in one turn of the turntable; pictures are indices 0 .. 23.
inline constexpr int kFrameCount = 24;

// The picture after `frame` in a forward turn: 23 is followed by 0.
constexpr int step_forward(int frame) { return (frame + 1) % kFrameCount; }
// The picture before `frame`: 0 is preceded by 23 (adding 23 is the backward step).
constexpr int step_back(int frame) { return (frame + kFrameCount - 1) % kFrameCount; }

// The run state, with a one-shot command waiting for the loop's next pass. The values are the
// ones the playback rules are written in.
enum class RunState : int {
    kStopped = 0,       // the same picture is shown on every pass
    kRunning = 1,       // one picture a pass, backward while a backward run by command lasts
    kRunBackward = -1,  // one-shot: run backward ("-")
    kRunForward = 3,    // one-shot: run forward ("+", ",")
    kStepBack = -2,     // one-shot: stop; step back one unless a run by command was going
    kStepForward = 2,   // one-shot: stop; step forward one unless a run by command was going
};

// Pace the loop takes when the start sequence ends: the pause counts 0 .. 1,000,000 (~0.1 s).
inline constexpr double kStartPace = 1'000'000;
// Pace in scrub mode, set by every pointer move there.
inline constexpr double kScrubPace = 10'000;

// Character code of the Escape key: ends the program.
inline constexpr char16_t kEscapeCode = 27;

// Key bindings. Columns: the typed character (compared exactly, no case folding), the command
// it writes into the run state. The rows never share a character.
struct KeyCommand {
    char16_t character;
    RunState command;
};
inline constexpr std::array<KeyCommand, 7> kKeyCommands{{
    {u'-', RunState::kRunBackward},
    {u'+', RunState::kRunForward},
    {u',', RunState::kRunForward},
    {u'/', RunState::kStepBack},
    {u'*', RunState::kStepForward},
    {u' ', RunState::kStepForward},
    {u'.', RunState::kStepForward},
}};

// The run as scrub mode saves it on entry and puts it back on exit, whole: its state (a
// pending command included) and which run command, if any, started the run going on. The two
// flags are never both set: each rule that sets one clears the other.
struct RunStatus {
    RunState state = RunState::kStopped;  // running, stopped, or a command for the next pass
    bool backward_by_command = false;     // a backward run started by kRunBackward lasts
    bool forward_by_command = false;      // a forward run started by kRunForward lasts

    // A run started by a run command lasts: a stop command then stops without stepping.
    bool by_command() const { return backward_by_command || forward_by_command; }

    friend bool operator==(const RunStatus&, const RunStatus&) = default;
};

// Every field starts at zero (false, stopped), which is the state before the start sequence.
struct PlaybackState {
    double pace = 0;               // bound of the pause's count: whole, or a single-precision value
    int frame = 0;                 // index of the picture shown, 0 .. 23
    RunStatus run{};               // the run state and its flags
    bool scrubbing = false;        // scrub mode: pointer moves step the pictures
    RunStatus run_before_scrub{};  // the run saved on entering scrub mode, put back on leaving it
    float scrub_height = 0;  // pointer height (picture-area units) at the last move in scrub mode

    // Steps 1 to 6 of a pass: applies the pending command, if any, and moves `frame` by the run.
    void advance();
    // A typed character: a bound one writes its command into the run state, others do nothing.
    // (Escape is Playback's: it ends the program.)
    void take_key(char16_t code);
    // A click: enters scrub mode saving the run, or leaves it putting the saved run back.
    void toggle_scrub();
    // The pointer moved to (x, y) in picture-area units (0 .. 14.88 across, 0 .. 29.84 down).
    // Normal mode: the pace becomes (x * 30) * y in single precision. Scrub mode: the scrub
    // pace, and a step forward when the pointer went down or level, back when it went up.
    void follow_pointer(float x, float y);

    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

}  // namespace carousel
