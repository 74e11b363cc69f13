#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pacely {

// How late the lines on a rate's schedule were written: every line's lateness counted into a
// fixed histogram (exact below 1 ms to the microsecond, then within 1/128 of the value), so that
// memory stays flat over any run.
class Lateness {
public:
    // A line written more than this after its time is late: the rate's `shift` restarts there.
    static constexpr std::chrono::nanoseconds late_after{1'000'000};

    void note(std::chrono::nanoseconds late) noexcept;

    [[nodiscard]] std::uint64_t lines() const noexcept { return lines_; }
    [[nodiscard]] std::uint64_t late_lines() const noexcept { return late_lines_; }
    [[nodiscard]] std::chrono::nanoseconds largest() const noexcept { return largest_; }
    // The lateness that `q` (0 to 1) of the lines are at or under, to the histogram's precision
    // and never above the largest; 0 with no lines.
    [[nodiscard]] std::chrono::nanoseconds quantile(double q) const noexcept;

private:
    static constexpr std::size_t linear_us = 1024;
    static constexpr std::size_t per_octave = 128;
    static constexpr std::size_t octaves = 54;
    static constexpr std::size_t bucket_count = linear_us + octaves * per_octave;

    [[nodiscard]] static std::size_t bucket_of(std::uint64_t us) noexcept;
    // The highest microsecond count in `bucket`.
    [[nodiscard]] static std::uint64_t top_of(std::size_t bucket) noexcept;

    std::array<std::uint64_t, bucket_count> buckets_{};
    std::uint64_t lines_ = 0;
    std::uint64_t late_lines_ = 0;
    std::chrono::nanoseconds largest_{0};
};

} // namespace pacely
