#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/result.hpp>

#include "input/input_source.hpp"

namespace pacely {

// This process's standard input, read only while a read() waits, on a thread of its own: a
// blocking read of a pipe or console can't be cancelled, and the task's timers and stop must go
// on meanwhile. A read the deadline cut short stays under way for the next read() to take. The
// thread is left to the process's end if it is still blocked when the source goes.
class StdinSource final : public InputSource {
public:
    // Bytes one read takes at most.
    static constexpr std::size_t buffer_size = std::size_t{1} << 16;

    // What the thread reads with; standard input unless told.
    using ReadFn = std::function<boost::system::result<std::size_t>(std::span<char>)>;

    explicit StdinSource(boost::asio::any_io_executor executor, ReadFn read = {});
    StdinSource(const StdinSource&) = delete;
    StdinSource& operator=(const StdinSource&) = delete;
    ~StdinSource() override;

    [[nodiscard]] boost::asio::awaitable<boost::system::result<InputChunk>>
    read(std::optional<std::chrono::steady_clock::time_point> deadline) override;

private:
    struct Reader;
    std::shared_ptr<Reader> reader_;
    // Rung by the reading thread through the executor when a read is done.
    boost::asio::steady_timer doorbell_;
    bool ended_ = false;
};

} // namespace pacely
