#include "pauses/seeded_random.hpp"

namespace pacely {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept {
    return (x << k) | (x >> (64 - k));
}

} // namespace

std::uint64_t splitmix64_next(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

SeededRandom::SeededRandom(std::uint64_t seed) noexcept {
    // SplitMix64 never yields four zero words in a row, the one state xoshiro cannot leave.
    for (auto& word : state_)
        word = splitmix64_next(seed);
}

std::uint64_t SeededRandom::next() noexcept {
    auto& s = state_;
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

std::uint64_t SeededRandom::in_range(std::uint64_t min, std::uint64_t max) noexcept {
    const std::uint64_t span = max - min;
    if (span == ~std::uint64_t{0})
        return next();
    const std::uint64_t n = span + 1;
    // 2^64 mod n values at the bottom would make the low results one draw more likely; with them
    // skipped, the rest cover every result equally often.
    const std::uint64_t skipped = (0 - n) % n;
    std::uint64_t x = next();
    while (x < skipped)
        x = next();
    return min + x % n;
}

} // namespace pacely
