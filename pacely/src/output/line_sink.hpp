#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "platform/files.hpp"

namespace pacely {

// The LFs in `bytes`.
[[nodiscard]] std::uint64_t count_lines(std::string_view bytes) noexcept;

// Where a replay writes its lines.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Writes `prefix`, `text` and one LF, together; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code write_line(std::string_view prefix,
                                                               std::string_view text) = 0;
    // Writes `bytes` exactly as they are, as a single write; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code write_chunk(std::string_view bytes) = 0;
    // Writes `lines`, whole lines each with its LF, as write_line writes each of them, which is
    // what a sink does unless it can pass them on at once. Fails as write_line does.
    [[nodiscard]] virtual boost::system::error_code write_lines(std::string_view lines);
    // The sink's name in error reports, e.g. "standard output".
    [[nodiscard]] virtual std::string_view name() const noexcept = 0;
    // Writes the lines held back, if any, in one write; a replay calls it before each wait and at
    // its end. Fails with the OS's error; nothing to do for a sink that holds none back.
    [[nodiscard]] virtual boost::system::error_code flush() { return {}; }
    // Whether the sink may hold lines until a time of its own, so that the replay's waits must
    // wake it then: asked once, before the first line. False but for a sink that does.
    [[nodiscard]] virtual bool has_deadlines() const noexcept { return false; }
    // When the sink next wants tick() called, on the steady clock; none while it holds nothing.
    [[nodiscard]] virtual std::optional<std::chrono::steady_clock::time_point>
    due_at() const noexcept {
        return std::nullopt;
    }
    // Sends what it holds for its time: called once due_at() has come, and at the replay's end.
    // Fails as flush does.
    [[nodiscard]] virtual boost::system::error_code tick() { return {}; }
};

// A sink that hands its lines on to `inner` after doing something of its own to them or beside
// them; what it doesn't do otherwise goes on as it is: the name, flush and the inner sink's times.
class PassingSink : public LineSink {
public:
    explicit PassingSink(LineSink& inner) noexcept : inner_(inner) {}
    [[nodiscard]] std::string_view name() const noexcept override { return inner_.name(); }
    [[nodiscard]] boost::system::error_code flush() override { return inner_.flush(); }
    [[nodiscard]] bool has_deadlines() const noexcept override { return inner_.has_deadlines(); }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
    due_at() const noexcept override {
        return inner_.due_at();
    }
    [[nodiscard]] boost::system::error_code tick() override { return inner_.tick(); }

protected:
    LineSink& inner_;
};

// What StreamSinks have written to one stream so far: whole writes that succeeded, a line for
// each LF.
struct StreamTally {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
};
[[nodiscard]] StreamTally written_to(platform::StdStream stream);

// Whether a StreamSink holds lines back to write them together.
enum class Batching { Off, On };

// Standard output or standard error, under that stream's lock, which both streams share when they
// are one file. A line up to copied_line_max bytes with its LF goes out in one write, a longer one
// by a gathered write. Without batching each line reaches the stream before write_line returns;
// with it, lines are held back until flush() or until the next would take them past
// copied_line_max, then go out whole in one write, so a write's failure shows at a later call.
class StreamSink final : public LineSink {
public:
    static constexpr std::size_t copied_line_max = std::size_t{1} << 16;

    explicit StreamSink(platform::StdStream stream, Batching batching = Batching::Off) noexcept
        : stream_(stream), batching_(batching) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override;
    [[nodiscard]] std::string_view name() const noexcept override;
    [[nodiscard]] boost::system::error_code flush() override;

private:
    platform::StdStream stream_;
    Batching batching_;
    // The line being written, or with batching the lines held back.
    std::string line_;
    std::uint64_t held_lines_ = 0;
};

} // namespace pacely
