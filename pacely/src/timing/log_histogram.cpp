/*
 * Maps durations to bucket indexes and back: `bucket_of` picks the bucket that `note` and `add`
 * raise, and `top_of` turns an index into the value that `quantile` and `buckets` report. The
 * bucket counts sum to `count_`, which `quantile` relies on to find its rank.
 */
#include "timing/log_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace pacely {

void LogHistogram::note(std::chrono::nanoseconds value) noexcept {
    // A negative count would turn huge in the unsigned cast below.
    if (value.count() < 0)
        value = std::chrono::nanoseconds(0);
    ++count_;
    largest_ = std::max(largest_, value);
    ++buckets_[bucket_of(static_cast<std::uint64_t>(value.count()) / 1000)];
}

// Leaves `largest_` alone, so `quantile` stays capped at the old largest until `raise_largest` is
// called.
void LogHistogram::add(std::uint64_t top_us, std::uint64_t count) noexcept {
    buckets_[bucket_of(top_us)] += count;
    count_ += count;
}

void LogHistogram::merge(const LogHistogram& other) noexcept {
    for (std::size_t b = 0; b < bucket_count; ++b)
        buckets_[b] += other.buckets_[b];
    count_ += other.count_;
    largest_ = std::max(largest_, other.largest_);
}

void LogHistogram::raise_largest(std::chrono::nanoseconds value) noexcept {
    largest_ = std::max(largest_, value);
}

std::size_t LogHistogram::bucket_of(std::uint64_t us) noexcept {
    if (us < linear_us)
        return us;
    // From 2^10 on, each octave 2^o .. 2^(o+1) - 1 is cut into per_octave equal parts.
    const int octave = std::bit_width(us) - 1;
    // The shift leaves the top eight bits, 128 to 255: 1500 µs has octave 10 and 1500 >> 3 is 187,
    // so part 59, bucket 1083.
    const std::uint64_t part = (us >> (octave - 7)) - per_octave;
    return linear_us + static_cast<std::size_t>(octave - 10) * per_octave +
           static_cast<std::size_t>(part);
}

std::uint64_t LogHistogram::top_of(std::size_t bucket) noexcept {
    if (bucket < linear_us)
        return bucket;
    const std::size_t octave = (bucket - linear_us) / per_octave + 10;
    const std::uint64_t part = (bucket - linear_us) % per_octave + per_octave;
    // Bucket 1083 gives (188 << 3) - 1 = 1503. For the last bucket the shift wraps to 0 and the
    // subtraction gives 2^64 - 1.
    return ((part + 1) << (octave - 7)) - 1;
}

std::chrono::nanoseconds LogHistogram::quantile(double q) const noexcept {
    if (count_ == 0)
        return std::chrono::nanoseconds(0);
    // The rank of the value at quantile q, counting from 1.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
        seen += buckets_[b];
        if (seen >= rank) {
            // The bucket's top, as the microseconds run up to the next one.
            const auto top = std::chrono::nanoseconds(top_of(b) * 1000 + 999);
            // Without the cap, a lone value of 1.5 ms would read as 1.503999 ms.
            return std::min(top, largest_);
        }
    }
    return largest_;
}

std::vector<LogHistogram::Bucket> LogHistogram::buckets() const {
    std::vector<Bucket> held;
    for (std::size_t b = 0; b < bucket_count; ++b)
        if (buckets_[b] != 0)
            held.emplace_back(top_of(b), buckets_[b]);
    return held;
}

// An empty histogram gives `[]`; a single value of 1500 µs gives `[[1503, 1]]`.
std::string histogram_json(const LogHistogram& histogram) {
    std::string text = "[";
    bool first = true;
    for (const auto& [top_us, count] : histogram.buckets()) {
        text += first ? "[" : ", [";
        first = false;
        text += std::to_string(top_us) + ", " + std::to_string(count) + "]";
    }
    return text + "]";
}

} // namespace pacely
