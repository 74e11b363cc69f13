#include "timing/wait_time.hpp"

#include <cmath>
#include <limits>

namespace pacely {
namespace {

using std::chrono::nanoseconds;

// 2^64: the first count of milliseconds a WaitTime can't hold.
constexpr double beyond_ms = 18446744073709551616.0;

} // namespace

bool add_wait(WaitTime& total, WaitTime time) noexcept {
    const std::uint64_t room = longest_wait.ms - total.ms;
    nanoseconds fraction = total.fraction + time.fraction;
    const std::uint64_t carry = fraction.count() >= ns_per_ms ? 1 : 0;
    if (time.ms > room || room - time.ms < carry)
        return false;
    if (carry != 0)
        fraction -= nanoseconds(ns_per_ms);
    total = WaitTime{total.ms + time.ms + carry, fraction};
    return true;
}

WaitTime wait_between(WaitTime earlier, WaitTime later) noexcept {
    if (later <= earlier)
        return WaitTime{};
    std::uint64_t ms = later.ms - earlier.ms;
    nanoseconds fraction = later.fraction - earlier.fraction;
    if (fraction.count() < 0) {
        fraction += nanoseconds(ns_per_ms);
        --ms;
    }
    return WaitTime{ms, fraction};
}

std::optional<WaitTime> whole_speed_scaled_wait(WaitTime time, double speed) noexcept {
    // Within these the long double's error stays under half of 1/speed ns, so it rounds up to
    // the same nanosecond as the exact quotient unless that is a whole one.
    constexpr int digits = std::numeric_limits<long double>::digits;
    constexpr std::uint64_t total_ns_limit = std::uint64_t{1} << (digits - 3);
    constexpr double speed_limit = static_cast<double>(std::uint64_t{1} << (digits - 2)) / 1e6;
    if (!(speed >= 1.0 && speed <= speed_limit) || std::trunc(speed) != speed)
        return std::nullopt;
    const auto divisor = static_cast<std::uint64_t>(speed);
    const bool ms_exact = digits >= 64 || time.ms < (std::uint64_t{1} << (digits % 64));
    if (time.fraction.count() == 0 && time.ms % divisor == 0 && ms_exact)
        // A whole count of milliseconds: the long double quotient is exact too.
        return WaitTime{time.ms / divisor};
    const auto per_ms = static_cast<std::uint64_t>(ns_per_ms);
    if (time.ms >= total_ns_limit / per_ms)
        return std::nullopt;
    const std::uint64_t total_ns =
        time.ms * per_ms + static_cast<std::uint64_t>(time.fraction.count());
    if (total_ns >= total_ns_limit || total_ns % divisor == 0)
        // A quotient of whole nanoseconds is where the rounding could go either way.
        return std::nullopt;
    return wait_of_ns(total_ns / divisor + 1);
}

WaitTime long_double_scaled_wait(WaitTime time, double speed) noexcept {
    // An x86-64 long double holds every 64-bit count exactly; where it is only a double the
    // result is still within a part in 10^16.
    const long double scaled_ms = (static_cast<long double>(time.ms) +
                                   static_cast<long double>(time.fraction.count()) / ns_per_ms) /
                                  static_cast<long double>(speed);
    if (!(scaled_ms < static_cast<long double>(beyond_ms)))
        return longest_wait;
    const long double whole = std::floor(scaled_ms);
    auto ms = static_cast<std::uint64_t>(whole);
    // Rounded up, so that a scaled wait is never shorter than its share.
    auto fraction = static_cast<std::int64_t>(std::ceil((scaled_ms - whole) * ns_per_ms));
    if (fraction >= ns_per_ms) {
        if (ms == longest_wait.ms)
            return longest_wait;
        ++ms;
        fraction = 0;
    }
    return WaitTime{ms, nanoseconds(fraction)};
}

WaitTime scaled_wait(WaitTime time, double speed) noexcept {
    if (speed == 1.0)
        return time;
    if (const auto whole = whole_speed_scaled_wait(time, speed))
        return *whole;
    return long_double_scaled_wait(time, speed);
}

WaitTime capped_wait(WaitTime time, WaitTime longest) noexcept {
    return time > longest ? longest : time;
}

WaitTime wait_of_ms(double ms) noexcept {
    if (!(ms < beyond_ms))
        return longest_wait;
    const double whole = std::floor(ms);
    // Rounded down: a cap never lets a wait through that is longer than asked.
    auto fraction = static_cast<std::int64_t>(std::floor((ms - whole) * 1e6));
    if (fraction > ns_per_ms - 1)
        fraction = ns_per_ms - 1;
    return WaitTime{static_cast<std::uint64_t>(whole), nanoseconds(fraction)};
}

WaitTime wait_of_seconds(double seconds) noexcept {
    if (!(seconds > 0))
        return WaitTime{};
    // Up to about 292 years the nanoseconds fit 64 bits; beyond, milliseconds are precise enough.
    constexpr double ns_limit = 9.0e18;
    const double ns = seconds * 1e9;
    if (ns < ns_limit) {
        const auto whole = static_cast<std::int64_t>(std::llround(ns));
        return WaitTime{static_cast<std::uint64_t>(whole / ns_per_ms),
                        nanoseconds(whole % ns_per_ms)};
    }
    const double ms = seconds * 1e3;
    if (!(ms < beyond_ms))
        return longest_wait;
    return WaitTime{static_cast<std::uint64_t>(ms)};
}

WaitTime wait_of_ns(std::uint64_t ns) noexcept {
    const auto per_ms = static_cast<std::uint64_t>(ns_per_ms);
    return WaitTime{ns / per_ms, nanoseconds(ns % per_ms)};
}

} // namespace pacely
