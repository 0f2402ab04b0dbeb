// When the window sends the picture shown last to the display. No SDL here, so the rules are
// tested without a display.
#pragma once

#include <chrono>

namespace carousel {

// Decides when a shown picture goes to the display: never the picture already there (unless
// the window was exposed, which the caller presents itself), at most one present per refresh
// interval of the display, and yet the picture shown last on the display within one interval
// of being shown, whatever the loop does next.
class PresentPacer {
public:
    using Clock = std::chrono::steady_clock;

    // The display's refresh interval; 60 Hz until told.
    void set_refresh_interval(Clock::duration interval) { refresh_interval_ = interval; }
    // The interval in use.
    Clock::duration refresh_interval() const { return refresh_interval_; }

    // `picture` was shown at `now`, and the loop's next chance to present (its next show or
    // pump) comes at `next_chance`. True when it must be presented now; else it is held (or
    // already on the display).
    bool shown(const void* picture, Clock::time_point now, Clock::time_point next_chance);
    // A chance to present at `now` with the next one at `next_chance`: true when the picture
    // held back must be presented now.
    bool due(Clock::time_point now, Clock::time_point next_chance) const;
    // `picture` was presented, the present having begun at `at`.
    void presented(const void* picture, Clock::time_point at);
    // True while a shown picture waits to be presented.
    bool waiting() const { return waiting_; }

private:
    Clock::duration refresh_interval_ = std::chrono::microseconds(16'667);
    const void* on_display_ = nullptr;  // the picture presented last; null: none yet
    bool waiting_ = false;              // the picture shown last is not on the display
    Clock::time_point waiting_since_;   // when the oldest show not yet presented happened
    Clock::time_point last_present_;    // when the last present began
    bool presented_once_ = false;       // last_present_ holds a time
};

}  // namespace carousel
