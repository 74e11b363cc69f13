// Prints, for each pause distribution, a digest of the bits of its first 100,000 draws from one
// seed, so that a build on another platform can be checked to draw exactly the same pauses.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pauses/pause_samplers.hpp"
#include "pauses/seeded_random.hpp"

int main() {
    using pacely::PauseDist;
    using pacely::PauseShape;
    const PauseShape shapes[] = {
        {.dist = PauseDist::Uniform, .low_ms = 5, .high_ms = 25},
        {.dist = PauseDist::Constant, .value_ms = 7.5},
        {.dist = PauseDist::Exponential, .mean_ms = 10},
        {.dist = PauseDist::Normal, .mean_ms = 2, .sd_ms = 3},
        {.dist = PauseDist::Lognormal, .median_ms = 8, .sigma = 0.75},
        {.dist = PauseDist::Pareto, .min_ms = 2, .shape = 1.5},
    };
    for (const auto& shape : shapes) {
        pacely::SeededRandom random(20240517);
        // FNV-1a over each draw's 64 bits.
        std::uint64_t digest = 0xcbf29ce484222325ULL;
        for (int i = 0; i < 100'000; ++i) {
            const double ms = pacely::draw_ms(shape, random);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &ms, sizeof bits);
            for (int b = 0; b < 8; ++b) {
                digest ^= (bits >> (8 * b)) & 0xFF;
                digest *= 0x100000001b3ULL;
            }
        }
        const auto name = pacely::name_of(shape.dist);
        std::printf("%.*s %016llx\n", static_cast<int>(name.size()), name.data(),
                    static_cast<unsigned long long>(digest));
    }
    return 0;
}
