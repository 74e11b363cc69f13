#include "replay/stdin_replay.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>

#include "replay/stdin_source.hpp"
#include "replay/timed_replay.hpp"

namespace pacely {

boost::asio::awaitable<ReplayResult> read_stdin_stepped(ReplayOptions options) {
    const std::string subject(stdin_subject);
    StreamSink stream(platform::StdStream::Err);
    StoppingSink err(stream, options.stop);
    WaiterStack waiters(co_await boost::asio::this_coro::executor, options, options.schedule);
    auto lines = stdin_lines(options.stop);
    co_return co_await replay_stepped(lines, subject, err, waiters.waiter());
}

boost::asio::awaitable<CastResult> read_stdin_cast(ReplayOptions options, PlayedStatus* played) {
    const std::string subject(stdin_subject);
    StreamSink out_stream(platform::StdStream::Out);
    StreamSink err_stream(platform::StdStream::Err);
    StoppingSink out(out_stream, options.stop);
    StoppingSink err(err_stream, options.stop);
    auto lines = stdin_lines(options.stop);
    auto first = lines.next_line();
    if (!first) {
        if (first.error() == boost::system::errc::illegal_byte_sequence)
            co_return ReplayError{CastErrc::not_utf8, subject + ":1"};
        co_return ReplayError{first.error(), subject};
    }
    if (!*first)
        co_return ReplayError{CastErrc::header_missing, subject + ":1"};
    auto header = parse_cast_header(**first);
    if (!header)
        co_return ReplayError{header.error(), subject + ":1"};
    if (options.max_wait)
        header->idle_time_limit.reset();
    // The recording's clock starts once its header has come.
    options.run_start.reset();
    WaiterStack waiters(co_await boost::asio::this_coro::executor, options, Schedule::Clock);
    co_return co_await play_cast(lines, subject, *header, out, err, waiters.waiter(), nullptr,
                                 played);
}

} // namespace pacely
