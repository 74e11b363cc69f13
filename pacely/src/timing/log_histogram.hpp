#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pacely {

// Durations counted into fixed buckets: exact to the microsecond below 1024 µs, then 128 buckets
// an octave, so any value up to 2^64 µs is kept within 1/128 of itself. Two histograms of this
// scheme merge by adding their buckets, which is what lets the runs of many shards be summed
// into one set of percentiles.
class LogHistogram {
public:
    // A bucket as it is stored: the highest microsecond count it holds, and how many fell in it.
    using Bucket = std::pair<std::uint64_t, std::uint64_t>;

    void note(std::chrono::nanoseconds value) noexcept;
    // Adds `count` values to the bucket that holds `top_us`.
    void add(std::uint64_t top_us, std::uint64_t count) noexcept;
    void merge(const LogHistogram& other) noexcept;

    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
    [[nodiscard]] std::chrono::nanoseconds largest() const noexcept { return largest_; }
    // The value that `q` (0 to 1) of the values are at or under, to the bucket's precision and
    // never above the largest; 0 when empty.
    [[nodiscard]] std::chrono::nanoseconds quantile(double q) const noexcept;
    // The buckets that hold any value, lowest first.
    [[nodiscard]] std::vector<Bucket> buckets() const;
    // Sets the largest value, as a stored histogram says it; never below what was noted.
    void raise_largest(std::chrono::nanoseconds value) noexcept;

    [[nodiscard]] static std::size_t bucket_of(std::uint64_t us) noexcept;
    // The highest microsecond count in `bucket`.
    [[nodiscard]] static std::uint64_t top_of(std::size_t bucket) noexcept;

private:
    static constexpr std::size_t linear_us = 1024;
    static constexpr std::size_t per_octave = 128;
    static constexpr std::size_t octaves = 54;
    static constexpr std::size_t bucket_count = linear_us + octaves * per_octave;

    std::array<std::uint64_t, bucket_count> buckets_{};
    std::uint64_t count_ = 0;
    std::chrono::nanoseconds largest_{0};
};

// The histogram's buckets that hold any value as a JSON array of [highest microsecond, count]
// pairs, lowest first.
[[nodiscard]] std::string histogram_json(const LogHistogram& histogram);

} // namespace pacely
