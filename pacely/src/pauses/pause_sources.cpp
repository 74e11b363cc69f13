/*
 * Draws whole-millisecond pauses, evenly spread over a closed range, from buffered system
 * randomness or a seeded generator. Both sources check the range first.
 */
#include "pauses/pause_sources.hpp"

#include <random>
#include <stdexcept>
#include <string>

namespace pacely {
namespace {

void require_range(std::uint64_t min_ms, std::uint64_t max_ms) {
    if (min_ms > max_ms)
        throw std::invalid_argument("pause range " + std::to_string(min_ms) + " to " +
                                    std::to_string(max_ms) + " is empty");
}

} // namespace

std::uint64_t RandomPauses::draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) {
    require_range(min_ms, max_ms);
    // Spends no random words on a range of one value.
    if (min_ms == max_ms)
        return min_ms;
    std::uniform_int_distribution<std::uint64_t> range(min_ms, max_ms);
    return range(bits_);
}

RandomPauses::Bits::result_type RandomPauses::Bits::operator()() {
    if (next == words.size()) {
        fill(std::as_writable_bytes(std::span(words)));
        // Set only after the fill, so one that throws is tried again at the next call.
        next = 0;
    }
    return words[next++];
}

std::uint64_t SeededPauses::draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) {
    // in_range() requires min <= max, so the check comes first.
    require_range(min_ms, max_ms);
    return random_.in_range(min_ms, max_ms);
}

} // namespace pacely
