#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "platform/platform.hpp"

namespace pacely {

// Where a replay writes its lines.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Writes `prefix`, `text` and one LF, together; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code write_line(std::string_view prefix,
                                                               std::string_view text) = 0;
    // Writes `bytes` exactly as they are, as a single write; fails with the OS's error.
    [[nodiscard]] virtual boost::system::error_code write_chunk(std::string_view bytes) = 0;
    // The sink's name in error reports, e.g. "standard output".
    [[nodiscard]] virtual std::string_view name() const noexcept = 0;
};

// What StreamSinks have written to one stream so far: whole writes that succeeded, a line for
// each LF.
struct StreamTally {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
};
[[nodiscard]] StreamTally written_to(platform::StdStream stream);

// Standard output or standard error, unbuffered: each line reaches the stream before write_line
// returns, under that stream's lock, which both streams share when they are one file. A line up
// to copied_line_max bytes with its LF goes out in one write, a longer one by a gathered write.
class StreamSink final : public LineSink {
public:
    static constexpr std::size_t copied_line_max = std::size_t{1} << 16;

    explicit StreamSink(platform::StdStream stream) noexcept : stream_(stream) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] std::string_view name() const noexcept override;

private:
    platform::StdStream stream_;
    std::string line_;
};

} // namespace pacely
