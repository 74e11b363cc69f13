/*
 * Turns a pause plan into the wait after each line. after_line() counts lines and bytes until a
 * group is full, then group_pause() takes the wait from one of three places: a uniform source, a
 * drawn shape, or the due times of a rate. With a rate, the wait is the time between the last
 * group's due time and this one's, used as it is or as the mean of a draw.
 */
#include "pauses/pause_plan.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "timing/wait_time.hpp"

namespace pacely {

PlannedPauses::PlannedPauses(const PausePlan& plan, RandomPauses::Fill fill) : plan_(plan) {
    if (plan.burst == 0)
        throw std::invalid_argument("burst is 0");
    if (plan.rate && plan.byte_rate)
        throw std::invalid_argument("both rate and byte_rate");
    if (plan.rate || plan.byte_rate)
        ns_per_unit_ = 1e9L / (plan.rate ? *plan.rate : *plan.byte_rate);
    // Here the bounds come from delay_min_ms and delay_max_ms; the shape's own low_ms and high_ms
    // are not read.
    const bool uniform_ms =
        !plan.rate && !plan.byte_rate && (!plan.shape || plan.shape->dist == PauseDist::Uniform);
    if (plan.seed)
        random_.emplace(*plan.seed);
    if (uniform_ms) {
        if (plan.seed)
            uniform_ = std::make_unique<SeededPauses>(*plan.seed);
        else
            uniform_ = std::make_unique<RandomPauses>(fill);
    } else if (plan.shape && !plan.seed) {
        throw std::invalid_argument("a drawn pause shape needs a seed");
    }
}

WaitTime PlannedPauses::after_line(std::size_t bytes) {
    ++group_lines_;
    group_bytes_ += bytes;
    if (group_lines_ < plan_.burst)
        return WaitTime{};
    // Must come before the counters are cleared, because group_pause() reads them.
    const WaitTime pause = group_pause();
    group_lines_ = 0;
    group_bytes_ = 0;
    return pause;
}

// The random generators are not seeded again, so the next pass goes on with new draws.
void PlannedPauses::restart() noexcept {
    group_lines_ = 0;
    group_bytes_ = 0;
    units_ = 0;
    due_ns_ = 0;
}

std::uint64_t PlannedPauses::due_ns(std::uint64_t units) const noexcept {
    // An x86-64 long double holds every 64-bit count exactly, and each due time is figured from
    // the count alone, so rounding never builds up.
    const long double ns = static_cast<long double>(units) * ns_per_unit_;
    constexpr long double beyond = 18446744073709551616.0L; // 2^64
    // Negated so that a NaN is capped too; converting such a value to an integer would be
    // undefined.
    if (!(ns < beyond))
        return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(ns);
}

WaitTime PlannedPauses::group_pause() {
    if (uniform_)
        return WaitTime{uniform_->draw_ms(plan_.delay_min_ms, plan_.delay_max_ms)};
    if (!plan_.rate && !plan_.byte_rate)
        return wait_of_ms(draw_ms(*plan_.shape, *random_));
    // At rate 100 with bursts of 10, units_ goes 10, 20, and the due times 100 ms, 200 ms, so each
    // group's share is 100 ms.
    units_ += plan_.rate ? group_lines_ : group_bytes_;
    const std::uint64_t due = due_ns(units_);
    const std::uint64_t share_ns = due - due_ns_;
    due_ns_ = due;
    if (!plan_.shape)
        return wait_of_ns(share_ns);
    const double mean_ms = static_cast<double>(share_ns) / static_cast<double>(ns_per_ms);
    return wait_of_ms(draw_ms(with_mean(*plan_.shape, mean_ms), *random_));
}

} // namespace pacely
