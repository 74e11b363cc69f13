/*
 * Passes each lateness to the histogram and counts those over `late_after`, taking the mutex only
 * if one was made.
 */
#include "timing/lateness.hpp"

namespace pacely {

void Lateness::note(std::chrono::nanoseconds late) noexcept {
    if (!lock_) {
        count(late);
        return;
    }
    const std::lock_guard hold(*lock_);
    count(late);
}

void Lateness::count(std::chrono::nanoseconds late) noexcept {
    if (late > late_after)
        ++late_lines_;
    histogram_.note(late);
}

} // namespace pacely
