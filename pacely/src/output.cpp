#include "output.hpp"

#include <mutex>

namespace pacely {
namespace {

std::mutex& lock_of(platform::StdStream stream) {
    static std::mutex out;
    static std::mutex err;
    return stream == platform::StdStream::Out ? out : err;
}

} // namespace

boost::system::error_code StreamSink::write_line(std::string_view prefix, std::string_view text) {
    // One buffer and one write per line, so a reader never sees half a line.
    line_.clear();
    line_.reserve(prefix.size() + text.size() + 1);
    line_.append(prefix);
    line_.append(text);
    line_.push_back('\n');
    const std::lock_guard lock(lock_of(stream_));
    return platform::write_all(stream_, line_);
}

boost::system::error_code StreamSink::write_chunk(std::string_view bytes) {
    const std::lock_guard lock(lock_of(stream_));
    return platform::write_all(stream_, bytes);
}

std::string_view StreamSink::name() const noexcept {
    return stream_ == platform::StdStream::Out ? "standard output" : "standard error";
}

} // namespace pacely
