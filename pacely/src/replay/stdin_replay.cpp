#include "replay/stdin_replay.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>

#include "input/stdin_lines.hpp"
#include "output/stopping_sink.hpp"

namespace pacely {

boost::asio::awaitable<CastResult> read_stdin_cast(TaskTiming timing, PlayedStatus* played) {
    const std::string subject(stdin_subject);
    StreamSink out_stream(platform::StdStream::Out);
    StreamSink err_stream(platform::StdStream::Err);
    StoppingSink out(out_stream, timing.stop);
    StoppingSink err(err_stream, timing.stop);
    auto lines = stdin_lines(timing.stop);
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
    // A max_wait given in the controls takes the place of the recording's own idle limit.
    if (timing.controls.max_wait)
        header->idle_time_limit.reset();
    // A clock that starts with the stack starts once the header has come.
    WaiterStack waiters(co_await boost::asio::this_coro::executor, timing);
    co_return co_await play_cast(lines, subject, *header, out, err, waiters.waiter(), nullptr,
                                 played);
}

} // namespace pacely
