#include "timing/wait_time.hpp"

#include <cmath>
#include <limits>

namespace pacely {

bool add_wait(WaitTime& total, WaitTime time) noexcept {
    constexpr std::int64_t ns_per_ms = 1'000'000;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total.ms;
    std::chrono::nanoseconds fraction = total.fraction + time.fraction;
    const std::uint64_t carry = fraction.count() >= ns_per_ms ? 1 : 0;
    if (time.ms > room || room - time.ms < carry)
        return false;
    if (carry != 0)
        fraction -= std::chrono::nanoseconds(ns_per_ms);
    total = WaitTime{total.ms + time.ms + carry, fraction};
    return true;
}

WaitTime wait_of_ms(double ms) noexcept {
    constexpr double beyond = 18446744073709551616.0; // 2^64
    if (!(ms < beyond))
        return WaitTime{std::numeric_limits<std::uint64_t>::max(), std::chrono::nanoseconds(0)};
    const double whole = std::floor(ms);
    // Rounded down: a cap never lets a wait through that is longer than asked.
    auto fraction = static_cast<std::int64_t>(std::floor((ms - whole) * 1e6));
    if (fraction > 999'999)
        fraction = 999'999;
    return WaitTime{static_cast<std::uint64_t>(whole), std::chrono::nanoseconds(fraction)};
}

} // namespace pacely
