#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "output/line_sink.hpp"
#include "platform/platform.hpp"
#include "replay/line_reader.hpp"
#include "replay/replay_error.hpp"
#include "replay/seeded_random.hpp"
#include "stamps/stamp_rewriter.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// Where the paced replay's pauses come from.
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

// Writes each line of `lines` to `out` with one LF, then waits a pause drawn from `pauses`; every
// line, the last too, has its pause. Fails with the first read or write error, naming `subject`
// or the sink; nothing follows a failure.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
replay_with_pause(LineReader& lines, const std::string& subject, LineSink& out, Waiter& waiter,
                  PauseSource& pauses, std::uint64_t min_ms, std::uint64_t max_ms);

// The standard-output replay of `file_path`, opened when the task first runs and again for each
// pass, with pauses drawn uniformly from `min_ms` to `max_ms` (by SeededPauses given a seed, else
// by the OS's random source), `repeat` times, its waits kept as `timing` says and its stamps
// rewritten as `rewrite` says. Fails as
// replay_with_pause does, or with the open error.
[[nodiscard]] boost::asio::awaitable<ReplayResult>
read_file_with_pause(std::filesystem::path file_path, std::uint64_t min_ms, std::uint64_t max_ms,
                     TaskTiming timing = {}, std::uint64_t repeat = 1,
                     std::optional<std::uint64_t> seed = std::nullopt,
                     std::optional<TimeRewrite> rewrite = std::nullopt);

} // namespace pacely
