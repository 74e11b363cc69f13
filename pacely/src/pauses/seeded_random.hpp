#pragma once

#include <array>
#include <cstdint>

namespace pacely {

// SplitMix64: the next value of the sequence that starts at `state`, which it advances.
[[nodiscard]] std::uint64_t splitmix64_next(std::uint64_t& state) noexcept;

// xoshiro256**, its four words of state filled by SplitMix64 from one 64-bit seed. The same seed
// gives the same sequence on every platform and standard library.
class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed) noexcept;

    // The next 64 uniform bits.
    [[nodiscard]] std::uint64_t next() noexcept;

    // A value from `min` to `max`, both included, every one equally likely: draws that would
    // favour the low values are rejected. Requires min <= max.
    [[nodiscard]] std::uint64_t in_range(std::uint64_t min, std::uint64_t max) noexcept;

private:
    std::array<std::uint64_t, 4> state_;
};

} // namespace pacely
