#include "record/recorder.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include <ordwell/utf8.hpp>

#include "text/escaped_bytes.hpp"

namespace pacely {
namespace {

// Big enough that a fast writer's bursts take few reads, small enough to stay in the cache.
constexpr std::size_t read_size = std::size_t{1} << 16;

// The streams' places in the recorder's tables, and their codes.
constexpr std::size_t input_stream = 2;
constexpr std::string_view stream_codes[] = {"o", "e", "i"};

} // namespace

Recorder::Recorder(RecordingPorts& ports, std::uint64_t start_us, bool pass_on,
                   const Redaction* redaction)
    : ports_(ports), start_us_(start_us), pass_on_(pass_on) {
    if (redaction != nullptr && !redaction->empty())
        redactions_.assign(3, StreamRedaction(*redaction));
}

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
            take(index, code, text, read_us);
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
    take(index, code, text, end_us, true);
}

void Recorder::take(std::size_t stream, std::string_view code, std::string& text,
                    std::uint64_t read_us, bool ended) {
    if (redactions_.empty()) {
        write_event(code, text, read_us);
        return;
    }
    if (redaction_error_)
        return;
    pieces_.clear();
    redactions_[stream].feed(text, read_us, pieces_);
    if (ended)
        redactions_[stream].finish(pieces_);
    if (const auto& e = redactions_[stream].error()) {
        // What the streams hold from here on can't be told free of secrets: none of it goes in.
        constexpr std::string_view names[] = {"standard output", "standard error", "the input"};
        redaction_error_ = RedactionError{e->text + " on " + std::string(names[stream])};
        queue_.clear();
        queued_bytes_ = 0;
        return;
    }
    for (auto& piece : pieces_)
        enqueue(code, piece.time, std::move(piece.text));
    write_queued(false);
}

void Recorder::enqueue(std::string_view code, std::uint64_t read_us, std::string text) {
    queued_bytes_ += text.size();
    // After every event of the same time or earlier, so that the file keeps their order.
    const auto at =
        std::upper_bound(queue_.begin(), queue_.end(), read_us,
                         [](std::uint64_t time, const Queued& q) { return time < q.read_us; });
    queue_.insert(at, Queued{read_us, code, std::move(text)});
}

void Recorder::write_queued(bool all) {
    if (!all && queued_bytes_ > queue_limit) {
        // A stream that holds its text for long must not make the others' pile up.
        for (std::size_t i = 0; i < redactions_.size(); ++i) {
            pieces_.clear();
            redactions_[i].release(pieces_);
            for (auto& piece : pieces_)
                enqueue(stream_codes[i], piece.time, std::move(piece.text));
        }
        all = true;
    }
    std::optional<std::uint64_t> held;
    for (const auto& r : redactions_)
        if (const auto since = r.held_since(); since && (!held || *since < *held))
            held = since;
    while (!queue_.empty() && (all || !held || queue_.front().read_us <= *held)) {
        const Queued& next = queue_.front();
        write_event(next.code, next.text, next.read_us, next.code == "i");
        queued_bytes_ -= next.text.size();
        queue_.pop_front();
    }
}

void Recorder::write_event(std::string_view code, std::string_view text, std::uint64_t read_us,
                           bool even_empty) {
    // A chunk that only started a character waits for the rest of it.
    if (text.empty() && !even_empty)
        return;
    queue_line(code, text, read_us);
    flush_lines_locked();
}

void Recorder::queue_line(std::string_view code, std::string_view text, std::uint64_t read_us) {
    if (end_us_)
        read_us = std::min(read_us, *end_us_);
    last_us_ = std::max(last_us_, read_us > start_us_ ? read_us - start_us_ : 0);
    // Input is bytes: what a JSON string can't hold as it is goes in the escaped form.
    if (code == "i" && !ordwell::utf8::is_valid(text)) {
        append_cast_event(pending_lines_, last_us_, cast_input_bytes_code, escape_bytes(text));
        return;
    }
    append_cast_event(pending_lines_, last_us_, code, text);
}

void Recorder::flush_lines_locked() {
    if (pending_lines_.empty())
        return;
    // One write for the lines queued together, each whole.
    if (!file_error_)
        file_error_ = ports_.write_line(pending_lines_);
    pending_lines_.clear();
}

void Recorder::ended(std::uint64_t end_us) {
    const std::lock_guard lock(mutex_);
    end_us_ = end_us;
}

boost::system::error_code Recorder::finish(int exit_status, std::optional<int> signal) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t end_us = end_us_.value_or(ports_.now_us());
    // Whatever a stream still holds goes now, as the end of its text.
    for (std::size_t i = 0; i < redactions_.size(); ++i) {
        std::string none;
        take(i, stream_codes[i], none, end_us, true);
    }
    write_queued(true);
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
    if (!redactions_.empty()) {
        std::string chunk(text);
        take(input_stream, "i", chunk, read_us, text.empty());
        if (text.empty()) {
            // The end of the input is an event of its own, after what was held.
            enqueue("i", read_us, std::string());
            write_queued(false);
        }
        return;
    }
    write_event("i", text, read_us, true);
}

void Recorder::queue_input_event(std::string_view text, std::uint64_t read_us) {
    if (!redactions_.empty()) {
        input_event(text, read_us);
        return;
    }
    const std::lock_guard lock(mutex_);
    if (!finished_)
        queue_line("i", text, read_us);
}

void Recorder::other_event(std::string_view code, std::string_view text, std::uint64_t read_us) {
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    if (redactions_.empty()) {
        write_event(code, text, read_us, true);
        return;
    }
    enqueue(code, read_us, std::string(text));
    write_queued(false);
}

void Recorder::flush_lines() {
    const std::lock_guard lock(mutex_);
    flush_lines_locked();
}

std::optional<RedactionError> Recorder::redaction_error() const {
    const std::lock_guard lock(mutex_);
    return redaction_error_;
}

std::uint64_t Recorder::replaced() const {
    const std::lock_guard lock(mutex_);
    return joiners_[0].replaced() + joiners_[1].replaced();
}

} // namespace pacely
