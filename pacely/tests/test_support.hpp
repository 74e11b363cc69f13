#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/errc.hpp>

#include "input/line_reader.hpp"
#include "output/line_sink.hpp"
#include "timing/waiter.hpp"

// Sinks, waiters and sources that stand in for files, streams and clocks. No GoogleTest here: the
// fuzz targets use them too.
namespace pacely::testing {

// Hands out a text in reads whose sizes cycle through `chunks`, then fails with `error` if one is
// set.
class StringSource final : public ByteSource {
public:
    StringSource(std::string text, std::vector<std::size_t> chunks,
                 boost::system::error_code error = {})
        : text_(std::move(text)), chunks_(std::move(chunks)), error_(error) {}
    explicit StringSource(std::string text, std::size_t chunk = LineReader::buffer_size,
                          boost::system::error_code error = {})
        : StringSource(std::move(text), std::vector<std::size_t>{chunk}, error) {}

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        if (offset_ == text_.size() && error_)
            return error_;
        const std::size_t chunk = chunks_[reads_++ % chunks_.size()];
        const std::size_t n = std::min({buffer.size(), chunk, text_.size() - offset_});
        if (n > 0)
            std::memcpy(buffer.data(), text_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    std::string text_;
    std::vector<std::size_t> chunks_;
    boost::system::error_code error_;
    std::size_t offset_ = 0;
    std::size_t reads_ = 0;
};

inline LineReader reader_over(std::string text, std::size_t chunk = LineReader::buffer_size,
                              boost::system::error_code error = {}) {
    return LineReader(std::make_unique<StringSource>(std::move(text), chunk, error));
}

inline LineReader reader_over(std::string text, std::vector<std::size_t> chunks) {
    return LineReader(std::make_unique<StringSource>(std::move(text), std::move(chunks)));
}

// What a replay did, in order: "write:<line>", "<sink name>:<chunk>" and "wait:<ms>".
using Events = std::vector<std::string>;

// Keeps each line and chunk; fails every write from the `fail_at`-th on (counting from 1).
class CapturingSink final : public LineSink {
public:
    explicit CapturingSink(Events& events, std::size_t fail_at = 0, std::string name = "the sink")
        : events_(events), fail_at_(fail_at), name_(std::move(name)) {}

    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        if (fail_at_ != 0 && ++writes_ >= fail_at_)
            return boost::system::errc::make_error_code(boost::system::errc::broken_pipe);
        events_.push_back("write:" + std::string(prefix) + std::string(text));
        return {};
    }
    boost::system::error_code write_chunk(std::string_view bytes) override {
        if (fail_at_ != 0 && ++writes_ >= fail_at_)
            return boost::system::errc::make_error_code(boost::system::errc::broken_pipe);
        events_.push_back(name_ + ":" + std::string(bytes));
        return {};
    }
    std::string_view name() const noexcept override { return name_; }

private:
    Events& events_;
    std::size_t fail_at_;
    std::string name_;
    std::size_t writes_ = 0;
};

// Logs each wait instead of waiting.
class LoggingWaiter final : public Waiter {
public:
    explicit LoggingWaiter(Events& events) : events_(events) {}

    boost::asio::awaitable<void> wait(WaitTime time) override {
        events_.push_back("wait:" + std::to_string(time.ms));
        co_return;
    }

private:
    Events& events_;
};

// Logs each wait to the nanosecond, "wait:<ms>" or "wait:<ms>+<ns>" with a fraction, and keeps
// their sum, which stops at the largest signed 64-bit count: a script's times go up to 2^64 - 1 ns.
class FineWaiter final : public Waiter {
public:
    explicit FineWaiter(Events& events) : events_(events) {}

    boost::asio::awaitable<void> wait(WaitTime time) override {
        std::string text = "wait:" + std::to_string(time.ms);
        if (time.fraction.count() != 0)
            text += "+" + std::to_string(time.fraction.count());
        events_.push_back(std::move(text));
        constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const std::uint64_t room = most - static_cast<std::uint64_t>(total_ns);
        const auto fraction = static_cast<std::uint64_t>(time.fraction.count());
        const bool fits = fraction <= room && time.ms <= (room - fraction) / 1'000'000;
        total_ns = fits ? total_ns + static_cast<std::int64_t>(time.ms * 1'000'000 + fraction)
                        : static_cast<std::int64_t>(most);
        co_return;
    }

    std::int64_t total_ns = 0;

private:
    Events& events_;
};

// Runs the coroutine to its end on this thread; an exception it throws is rethrown.
template <class T> T run_to_end(boost::asio::awaitable<T> task) {
    boost::asio::io_context context;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        result = std::move(value);
    });
    context.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Whether a wait of the longest WaitTime on a `W` made for the context has woken after ten rounds
// of running what is ready, due timers included; a deadline that wraps around wakes.
template <class W> bool longest_wait_wakes() {
    boost::asio::io_context context;
    bool woke = false;
    auto longest = [&]() -> boost::asio::awaitable<void> {
        W waiter(context.get_executor());
        co_await waiter.wait(WaitTime{~std::uint64_t{0}});
        woke = true;
    };
    boost::asio::co_spawn(context, longest(), boost::asio::detached);
    for (int i = 0; i < 10; ++i)
        context.poll();
    return woke;
}

} // namespace pacely::testing
