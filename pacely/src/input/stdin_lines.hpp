#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "input/line_reader.hpp"

namespace pacely {

// Standard input's name in reports.
inline constexpr std::string_view stdin_subject = "standard input";

// Bytes handed from a reading thread to a reader, a few chunks at most, so memory stays flat
// whatever the input's length; shared by both, so that either may go first.
class ChunkQueue {
public:
    static constexpr std::size_t chunk_size = 64 * 1024;
    static constexpr std::size_t chunks_held = 4;

    // Waits while the queue is full, then hands `chunk` over; an empty chunk is the end. Gives
    // false, dropping it, once the reader has gone.
    bool push(std::string chunk);
    // The read failed with `ec`: the reader gets it after the bytes before it.
    void fail(boost::system::error_code ec);
    // Bytes into `buffer`, waiting until some have come; 0 at the end. While it waits, `stopped`
    // is asked every `poll`, the queue unlocked meanwhile, and once true ends the wait with
    // operation_aborted.
    [[nodiscard]] boost::system::result<std::size_t>
    pop(std::span<char> buffer, const std::function<bool()>& stopped,
        std::chrono::milliseconds poll = std::chrono::milliseconds(10));
    // The reader has gone: a waiting push returns and later ones drop their chunks.
    void close();
    // A buffer for the next chunk, chunk_size long: one the reader has emptied when there is one,
    // so that a long stream reuses a few buffers rather than allocating one a read.
    [[nodiscard]] std::string spare();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable taken_;
    std::deque<std::string> chunks_;
    std::vector<std::string> spares_;
    std::size_t offset_ = 0;
    bool ended_ = false;
    bool closed_ = false;
    boost::system::error_code error_;
};

// Reads with `read` on a thread of its own into `queue` until the end or an error; the thread is
// detached, as a read that waits on a pipe can't be called back.
void start_reading(std::shared_ptr<ChunkQueue> queue,
                   std::function<boost::system::result<std::size_t>(std::span<char>)> read);

// The source of a queue's bytes; it closes the queue when destroyed. While a read waits, `idle`
// (when given) is called every poll on the reading thread.
class QueueSource final : public ByteSource {
public:
    QueueSource(std::shared_ptr<ChunkQueue> queue, std::stop_token stop,
                std::function<void()> idle = {}) noexcept
        : queue_(std::move(queue)), stop_(std::move(stop)), idle_(std::move(idle)) {}
    QueueSource(const QueueSource&) = delete;
    QueueSource& operator=(const QueueSource&) = delete;
    ~QueueSource() override { queue_->close(); }
    [[nodiscard]] boost::system::result<std::size_t> read(std::span<char> buffer) override;

private:
    std::shared_ptr<ChunkQueue> queue_;
    std::stop_token stop_;
    std::function<void()> idle_;
};

// The lines of standard input as they arrive, read on a thread of its own. A read waits on the
// calling thread until bytes come, calling `idle` (when given) now and then meanwhile, and fails
// with operation_aborted once `stop` is requested.
[[nodiscard]] LineReader stdin_lines(std::stop_token stop, std::function<void()> idle = {});

} // namespace pacely
