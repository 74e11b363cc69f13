#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace pacely {

// How long a replay waits: any 64-bit count of milliseconds plus a part of a millisecond, so
// that scaled waits keep their precision.
struct WaitTime {
    std::uint64_t ms = 0;
    // Under one millisecond.
    std::chrono::nanoseconds fraction{0};

    [[nodiscard]] bool is_zero() const noexcept { return ms == 0 && fraction.count() == 0; }
    // The fraction is under a millisecond, so the milliseconds decide first.
    friend auto operator<=>(const WaitTime&, const WaitTime&) = default;
};

// Adds `time` to `total`; false, with `total` unchanged, when the milliseconds would overflow.
[[nodiscard]] bool add_wait(WaitTime& total, WaitTime time) noexcept;

// `ms` milliseconds, down to a nanosecond; the longest WaitTime beyond it. Requires `ms` >= 0.
[[nodiscard]] WaitTime wait_of_ms(double ms) noexcept;

} // namespace pacely
