#include "output/line_sink.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace pacely {
namespace {

std::mutex& lock_of(platform::StdStream stream) {
    static std::mutex out;
    static std::mutex err;
    // Two streams into one pipe, as after 2>&1, would tear each other's long lines apart. Kept
    // apart otherwise, so that a stream whose reader is slow doesn't hold up the other.
    static const bool shared = platform::streams_share_file();
    return stream == platform::StdStream::Out || shared ? out : err;
}

// Counted under the stream's lock, as the writes are.
StreamTally& tally_of(platform::StdStream stream) {
    static StreamTally out;
    static StreamTally err;
    return stream == platform::StdStream::Out ? out : err;
}

boost::system::error_code counted(platform::StdStream stream, boost::system::error_code ec,
                                  std::uint64_t lines, std::size_t bytes) {
    if (!ec) {
        StreamTally& tally = tally_of(stream);
        tally.lines += lines;
        tally.bytes += bytes;
    }
    return ec;
}

} // namespace

std::uint64_t count_lines(std::string_view bytes) noexcept {
    // Counted a byte-wide sum at a time, which can't pass 255: the compiler makes the inner loop
    // compare and add a vector's width of bytes at once.
    std::uint64_t n = 0;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t run = std::min<std::size_t>(left, 255);
        unsigned char lfs = 0;
        for (std::size_t i = 0; i < run; ++i)
            lfs = static_cast<unsigned char>(lfs + (at[i] == '\n' ? 1 : 0));
        n += lfs;
        at += run;
        left -= run;
    }
    return n;
}

boost::system::error_code LineSink::write_lines(std::string_view lines) {
    while (!lines.empty()) {
        const std::size_t lf = lines.find('\n');
        if (auto ec = write_line({}, lines.substr(0, lf)))
            return ec;
        lines.remove_prefix(lf == std::string_view::npos ? lines.size() : lf + 1);
    }
    return {};
}

StreamTally written_to(platform::StdStream stream) {
    const std::lock_guard lock(lock_of(stream));
    return tally_of(stream);
}

boost::system::error_code StreamSink::write_line(std::string_view prefix, std::string_view text) {
    const std::size_t size = prefix.size() + text.size() + 1;
    if (batching_ == Batching::On && line_.size() + size > copied_line_max)
        if (auto ec = flush())
            return ec;
    if (size > copied_line_max) {
        // A copy would cost the line's length once more; one gathered write costs nothing.
        const std::array<std::string_view, 3> parts{prefix, text, "\n"};
        const std::lock_guard lock(lock_of(stream_));
        return counted(stream_, platform::write_all(stream_, parts), 1, size);
    }
    // One buffer and one write per line, or per batch of whole lines, so a reader never sees
    // half a line.
    if (batching_ == Batching::Off)
        line_.clear();
    line_.reserve(batching_ == Batching::On ? copied_line_max : size);
    line_.append(prefix);
    line_.append(text);
    line_.push_back('\n');
    if (batching_ == Batching::On) {
        ++held_lines_;
        return {};
    }
    const std::lock_guard lock(lock_of(stream_));
    return counted(stream_, platform::write_all(stream_, line_), 1, size);
}

boost::system::error_code StreamSink::flush() {
    if (line_.empty() || batching_ == Batching::Off)
        return {};
    const std::uint64_t lines = std::exchange(held_lines_, 0);
    boost::system::error_code ec;
    {
        const std::lock_guard lock(lock_of(stream_));
        ec = counted(stream_, platform::write_all(stream_, line_), lines, line_.size());
    }
    line_.clear();
    return ec;
}

boost::system::error_code StreamSink::write_chunk(std::string_view bytes) {
    // Held lines go first, so that the bytes keep their order.
    if (auto ec = flush())
        return ec;
    const std::lock_guard lock(lock_of(stream_));
    return counted(stream_, platform::write_all(stream_, bytes), count_lines(bytes), bytes.size());
}

boost::system::error_code StreamSink::write_lines(std::string_view lines) {
    if (batching_ == Batching::Off || lines.size() > copied_line_max)
        return write_chunk(lines);
    if (line_.size() + lines.size() > copied_line_max)
        if (auto ec = flush())
            return ec;
    line_.reserve(copied_line_max);
    line_.append(lines);
    held_lines_ += count_lines(lines);
    return {};
}

std::string_view StreamSink::name() const noexcept {
    return stream_ == platform::StdStream::Out ? "standard output" : "standard error";
}

} // namespace pacely
