#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"

namespace pacely {

// How a line carries its stamp: " pacely=P:S:T" before the LF, or a "pacely" key in its object.
enum class StampStyle { Suffix, Json };

// Why a line can't be stamped.
enum class LineStampErrc { not_object = 1 };
[[nodiscard]] const boost::system::error_category& line_stamp_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(LineStampErrc e) noexcept;

// Whether `id` is a producer id a user may give: letters, digits, "-" and "_", at least one.
[[nodiscard]] bool valid_producer(std::string_view id) noexcept;

// The id of one of several producers of a run (a connection, a shard): `base` then "/" and its
// index; `base` alone without one.
[[nodiscard]] std::string producer_id(std::string_view base, std::optional<std::uint64_t> index);

// The default producer: the host name, each character a producer id can't hold made "-", then
// "-" and the process id.
[[nodiscard]] std::string default_producer(std::string_view host_name, std::uint64_t process_id);

// What one producer has sent: its lines, and the sequence number of the last; none before any.
struct StampTally {
    std::string producer;
    std::uint64_t lines = 0;
    std::optional<std::uint64_t> last_sequence;
};

// Nanoseconds since 1970 UTC by the system clock.
[[nodiscard]] std::int64_t unix_now_ns() noexcept;

// Passes each line on to another sink with its stamp: the producer, its sequence number from 0
// and the time it is written. A line with a prefix (a notice of pacely's own) and a chunk go on as
// they are. A stamped line reaches the inner sink as its prefix, the stamp as its text (a json
// stamp with the rest of the line after it). Fails with not_object, writing nothing, for a
// json-style line that is not one JSON object; else with the inner sink's error. Counts the lines
// written in `tally`. Times never go back. With Batching::On the inner sink holds lines until its
// flush and sends them together, so the lines of one batch share the time the clock gave for its
// first.
class StampingSink final : public PassingSink {
public:
    using NowNs = std::int64_t (*)() noexcept;

    StampingSink(LineSink& inner, StampStyle style, StampTally& tally, NowNs now = unix_now_ns,
                 Batching batching = Batching::Off);
    ~StampingSink() override;
    StampingSink(const StampingSink&) = delete;
    StampingSink& operator=(const StampingSink&) = delete;
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    // A suffix stamp goes on each line, the lines handed on together; they share one time.
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override;
    [[nodiscard]] boost::system::error_code flush() override {
        window_bytes_ = 0;
        return inner_.flush();
    }

private:
    // Writes `ns` from `at`, at most 20 characters, and returns the end.
    char* write_time(char* at, char* last, std::int64_t ns);
    // Sets the time of a line of `size` bytes: read afresh unless it joins the batch of the last.
    void send_time(std::size_t size) noexcept;
    // Reads the clock for what follows, keeping its digits.
    void read_clock() noexcept;
    // Writes the stamp of the next line from `at`, at most suffix_max() bytes, and returns the
    // end.
    char* write_suffix(char* at) noexcept;
    [[nodiscard]] std::size_t suffix_max() const noexcept { return suffix_head_ + 41; }
    // The next sequence number, one up.
    void count_up() noexcept;

    StampStyle style_;
    StampTally& tally_;
    NowNs now_;
    Batching batching_;
    std::uint64_t next_ = 0;
    // The digits of next_, at the end, so that counting up seldom touches more than the last.
    std::array<char, 20> next_text_{};
    std::size_t next_size_ = 0;
    std::int64_t time_ns_ = std::numeric_limits<std::int64_t>::min();
    std::array<char, 24> time_text_{};
    std::size_t time_size_ = 0;
    // Bytes handed over since the clock was read, 0 once the batch has gone.
    std::size_t window_bytes_ = 0;
    // Reused for every line, so a stamp costs no allocation after the first: the suffix's fixed
    // head is written once, the json stamp's parts each time.
    std::string suffix_;
    std::size_t suffix_head_ = 0;
    std::string stamp_;
    // A suffix stamp, written for each line.
    std::string line_stamp_;
    // The stamped lines of write_lines, kept for the next.
    std::string block_;
    // The digits of the seconds of the time last written.
    std::int64_t seconds_ = -1;
    std::array<char, 20> seconds_text_{};
    std::size_t seconds_size_ = 0;
    struct ObjectCheck;
    std::unique_ptr<ObjectCheck> check_;
};

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::LineStampErrc> : std::true_type {};
