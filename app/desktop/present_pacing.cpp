#include "present_pacing.h"

namespace carousel {

bool PresentPacer::shown(const void* picture, Clock::time_point now,
                         Clock::time_point next_chance) {
    if (picture == on_display_) {
        // Whatever was held back was passed over: the display already shows the right one.
        waiting_ = false;
        return false;
    }
    if (!waiting_) {
        waiting_ = true;
        // The deadline runs from the first show not yet presented: a later one is never due
        // sooner, so meeting this one meets theirs.
        waiting_since_ = now;
    }
    return due(now, next_chance);
}

bool PresentPacer::due(Clock::time_point now, Clock::time_point next_chance) const {
    if (!waiting_) return false;
    if (!presented_once_ || now - last_present_ >= refresh_interval_) return true;
    // Held back, it would go at the next chance: too late if that comes after its deadline
    // (a long pause ahead), so it goes now although the interval is not over.
    return next_chance > waiting_since_ + refresh_interval_;
}

void PresentPacer::presented(const void* picture, Clock::time_point at) {
    on_display_ = picture;
    waiting_ = false;
    last_present_ = at;
    presented_once_ = true;
}

}  // namespace carousel
