// The playback state: the fields the loop reads and the input handlers write.
#pragma once

namespace carousel {

// Number of pictures in one turn of the turntable.
inline constexpr int kFrameCount = 24;

// Values of the command field `n`.
inline constexpr int kStopped = 0;       // the same picture is shown on every pass
inline constexpr int kRunning = 1;       // running, backward when `m` is 1, otherwise forward
inline constexpr int kRunBackward = -1;  // one-shot: run backward ("-")
inline constexpr int kRunForward = 3;    // one-shot: run forward ("+", ",")
inline constexpr int kStepBack = -2;     // one-shot: stop; step back one unless a command runs
inline constexpr int kStepForward = 2;   // one-shot: stop; step forward one unless a command runs

// Pace the loop takes when loading ends: the pause counts 0 .. 1,000,000 (about 0.1 s).
inline constexpr double kStartPace = 1'000'000;
// Pace in scrub mode, set by every pointer move there.
inline constexpr double kScrubPace = 10'000;

// Every field starts at zero, which is what an empty field counts as in every rule.
struct PlaybackState {
    double k = 0;   // pace: upper bound of the pause's count; a whole number or a float value
    int l = 0;      // index of the picture shown, 0 .. 23
    int m = 0;      // 1 while a backward run started by a run command lasts
    int mm = 0;     // 1 while a forward run started by a run command lasts
    int n = 0;      // run state or pending command (the values above)
    int nm = 0;     // scrub mode: 0 off, 1 on
    int n1 = 0;     // copy of n taken on entering scrub mode
    int m1 = 0;     // copy of m taken on entering scrub mode
    int mm1 = 0;    // copy of mm taken on entering scrub mode
    float yyy = 0;  // pointer height (picture-area units) at the last move seen in scrub mode

    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

}  // namespace carousel
