#include "record/recorder.hpp"

#include <algorithm>
#include <vector>

#include <boost/system/errc.hpp>

namespace pacely {
namespace {

// Big enough that a fast writer's bursts take few reads, small enough to stay in the cache.
constexpr std::size_t read_size = std::size_t{1} << 16;

} // namespace

void Recorder::drain(StdStream stream) {
    const std::size_t index = stream == StdStream::Out ? 0 : 1;
    const std::string_view code = index == 0 ? "o" : "e";
    std::vector<char> buffer(read_size);
    std::string text;
    bool passing = pass_on_;
    for (;;) {
        const auto got = ports_.read(stream, buffer);
        if (!got || *got == 0)
            break;
        // Stamped as the read returns: neither passing it on nor the other stream's turn at the
        // file may make it later.
        const std::uint64_t read_us = ports_.now_us();
        const std::string_view chunk(buffer.data(), *got);
        bool reader_gone = false;
        if (passing) {
            const auto e = ports_.pass_on(stream, chunk);
            passing = !e;
            reader_gone = e == boost::system::errc::broken_pipe;
        }
        {
            const std::lock_guard lock(mutex_);
            text.clear();
            joiners_[index].add(chunk, text);
            write_event(code, text, read_us);
        }
        if (reader_gone) {
            ports_.close(stream);
            break;
        }
    }
    const std::uint64_t end_us = ports_.now_us();
    const std::lock_guard lock(mutex_);
    text.clear();
    joiners_[index].finish(text);
    write_event(code, text, end_us);
}

void Recorder::write_event(std::string_view code, std::string& text, std::uint64_t read_us) {
    // A chunk that only started a character waits for the rest of it.
    if (text.empty())
        return;
    queue_line(code, text, read_us);
    write_queued_locked();
}

void Recorder::queue_line(std::string_view code, std::string_view text, std::uint64_t read_us) {
    if (end_us_)
        read_us = std::min(read_us, *end_us_);
    last_us_ = std::max(last_us_, read_us > start_us_ ? read_us - start_us_ : 0);
    append_cast_event(queued_, last_us_, code, text);
}

void Recorder::write_queued_locked() {
    if (queued_.empty())
        return;
    // One write for the lines queued together, each whole.
    if (!file_error_)
        file_error_ = ports_.write_line(queued_);
    queued_.clear();
}

void Recorder::ended(std::uint64_t end_us) {
    const std::lock_guard lock(mutex_);
    end_us_ = end_us;
}

boost::system::error_code Recorder::finish(int exit_status, std::optional<int> signal) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t end_us = end_us_.value_or(ports_.now_us());
    std::string text;
    if (signal) {
        text = std::to_string(*signal);
        write_event(cast_signal_code, text, end_us);
    }
    text = std::to_string(exit_status);
    write_event("x", text, end_us);
    finished_ = true;
    return file_error_;
}

void Recorder::input_event(std::string_view text, std::uint64_t read_us) {
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    queue_line("i", text, read_us);
    write_queued_locked();
}

void Recorder::queue_input_event(std::string_view text, std::uint64_t read_us) {
    const std::lock_guard lock(mutex_);
    if (!finished_)
        queue_line("i", text, read_us);
}

void Recorder::write_queued() {
    const std::lock_guard lock(mutex_);
    write_queued_locked();
}

std::uint64_t Recorder::replaced() const {
    const std::lock_guard lock(mutex_);
    return joiners_[0].replaced() + joiners_[1].replaced();
}

} // namespace pacely
