#include "timing/lateness.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pacely {

void Lateness::note(std::chrono::nanoseconds late) noexcept {
    if (late.count() < 0)
        late = std::chrono::nanoseconds(0);
    ++lines_;
    if (late > late_after)
        ++late_lines_;
    largest_ = std::max(largest_, late);
    ++buckets_[bucket_of(static_cast<std::uint64_t>(late.count()) / 1000)];
}

std::size_t Lateness::bucket_of(std::uint64_t us) noexcept {
    if (us < linear_us)
        return us;
    // From 2^10 on, each octave 2^o .. 2^(o+1) - 1 is cut into per_octave equal parts.
    const int octave = std::bit_width(us) - 1;
    const std::uint64_t part = (us >> (octave - 7)) - per_octave;
    return linear_us + static_cast<std::size_t>(octave - 10) * per_octave +
           static_cast<std::size_t>(part);
}

std::uint64_t Lateness::top_of(std::size_t bucket) noexcept {
    if (bucket < linear_us)
        return bucket;
    const std::size_t octave = (bucket - linear_us) / per_octave + 10;
    const std::uint64_t part = (bucket - linear_us) % per_octave + per_octave;
    return ((part + 1) << (octave - 7)) - 1;
}

std::chrono::nanoseconds Lateness::quantile(double q) const noexcept {
    if (lines_ == 0)
        return std::chrono::nanoseconds(0);
    // The rank of the line at quantile q, counting from 1.
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(lines_))));
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
        seen += buckets_[b];
        if (seen >= rank) {
            // The bucket's top, as the microseconds run up to the next one.
            const auto top = std::chrono::nanoseconds(top_of(b) * 1000 + 999);
            return std::min(top, largest_);
        }
    }
    return largest_;
}

} // namespace pacely
