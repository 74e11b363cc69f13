#include "replay/passes.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "output/stopping_sink.hpp"

namespace pacely {

boost::asio::awaitable<ReplayResult> repeat_passes(std::uint64_t repeat, WaiterStack& waiters,
                                                   ReplayPass pass) {
    for (std::uint64_t done = 0; repeat == 0 || done < repeat; ++done) {
        if (done != 0) {
            // Passes over an empty file would otherwise never give the thread back.
            Waiter& waiter = waiters.waiter();
            if (!waiter.completes_at_once(WaitTime{}))
                co_await waiter.wait(WaitTime{});
            waiters.restart();
        }
        if (auto result = co_await pass(); !result)
            co_return result;
    }
    co_return ReplayResult{};
}

boost::asio::awaitable<ReplayResult> replay_file(std::filesystem::path file_path,
                                                 platform::StdStream stream, TaskTiming timing,
                                                 std::uint64_t repeat, PlayLines play) {
    const std::string subject = ordwell::shown_name(ordwell::utf8_from_path(file_path));
    StreamSink stream_sink(stream);
    StoppingSink sink(stream_sink, timing.stop);
    WaiterStack waiters(co_await boost::asio::this_coro::executor, timing);
    co_return co_await repeat_passes(
        repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
            auto lines = LineReader::open(file_path);
            if (!lines)
                co_return ReplayError{lines.error(), subject};
            co_return co_await play(*lines, subject, sink, waiters.waiter());
        });
}

} // namespace pacely
