#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pauses/seeded_random.hpp"
#include "platform/files.hpp"

namespace pacely {

// Where uniform pauses come from.
class PauseSource {
public:
    virtual ~PauseSource() = default;
    // A pause in milliseconds from `min_ms` to `max_ms`, both included. Throws
    // std::invalid_argument when `min_ms` > `max_ms`.
    [[nodiscard]] virtual std::uint64_t draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) = 0;
};

// Uniform draws from the OS's random source (platform::fill_random, or `fill` in tests), taken
// 512 bytes at a time so that a pause doesn't cost a system call each. Throws std::system_error
// when the source fails.
class RandomPauses final : public PauseSource {
public:
    using Fill = void (*)(std::span<std::byte>);
    explicit RandomPauses(Fill fill = platform::fill_random) noexcept : bits_{fill} {}
    [[nodiscard]] std::uint64_t draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) override;

private:
    // 64-bit words for std::uniform_int_distribution, refilled when spent.
    struct Bits {
        using result_type = std::uint64_t;
        static constexpr result_type min() noexcept { return 0; }
        static constexpr result_type max() noexcept { return ~result_type{0}; }
        result_type operator()();

        Fill fill;
        std::array<result_type, 64> words{};
        std::size_t next = words.size();
    };
    Bits bits_;
};

// Uniform draws from a generator seeded once, so one seed gives the same pauses everywhere.
// Throws std::invalid_argument when `min_ms` > `max_ms`.
class SeededPauses final : public PauseSource {
public:
    explicit SeededPauses(std::uint64_t seed) noexcept : random_(seed) {}
    [[nodiscard]] std::uint64_t draw_ms(std::uint64_t min_ms, std::uint64_t max_ms) override;

private:
    SeededRandom random_;
};

} // namespace pacely
