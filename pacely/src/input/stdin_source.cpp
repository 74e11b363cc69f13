#include "input/stdin_source.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

#include "platform/files.hpp"

namespace pacely {

using std::chrono::steady_clock;

// What the source and its reading thread share; the thread keeps it alive as long as it runs.
struct StdinSource::Reader {
    Reader(boost::asio::any_io_executor executor_, ReadFn read_)
        : buffer(buffer_size), executor(std::move(executor_)), read(std::move(read_)) {}

    std::mutex mutex;
    std::condition_variable asked;
    bool started = false;
    // A read is asked for and not yet done; a read is done and not yet taken; the source is gone.
    bool wanted = false;
    bool done = false;
    bool gone = false;
    boost::system::result<std::size_t> result{std::size_t{0}};
    steady_clock::time_point arrived;
    // Filled only while `wanted`, read only once `done`.
    std::vector<char> buffer;
    boost::asio::any_io_executor executor;
    ReadFn read;
    // Touched only on the executor, where the source lives; null once it has gone.
    boost::asio::steady_timer* doorbell = nullptr;

    static void run(const std::shared_ptr<Reader>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->asked.wait(lock, [&] { return self->wanted || self->gone; });
            if (self->gone)
                return;
            lock.unlock();
            const auto got =
                self->read ? self->read(self->buffer) : platform::read_stdin(self->buffer);
            const auto at = steady_clock::now();
            lock.lock();
            self->result = got;
            self->arrived = at;
            self->wanted = false;
            self->done = true;
            if (self->gone)
                return;
            // Posted under the lock, which the source takes as it goes: the executor is still
            // there to take the post.
            boost::asio::post(self->executor, [self] {
                if (self->doorbell != nullptr)
                    self->doorbell->cancel();
            });
        }
    }
};

StdinSource::StdinSource(boost::asio::any_io_executor executor, ReadFn read)
    : reader_(std::make_shared<Reader>(executor, std::move(read))), doorbell_(executor) {
    reader_->doorbell = &doorbell_;
}

StdinSource::~StdinSource() {
    const std::lock_guard lock(reader_->mutex);
    reader_->gone = true;
    reader_->doorbell = nullptr;
    reader_->asked.notify_one();
}

boost::asio::awaitable<boost::system::result<InputChunk>>
StdinSource::read(std::optional<steady_clock::time_point> deadline) {
    if (ended_)
        co_return InputChunk{{}, steady_clock::now()};
    {
        const std::lock_guard lock(reader_->mutex);
        // Input that is already there counts however short the time. Asked only while no read
        // is in flight, which on some systems would hold the question up.
        if (deadline && *deadline <= steady_clock::now() && !reader_->done && !reader_->wanted) {
            if (!platform::stdin_waiting())
                co_return boost::system::errc::make_error_code(boost::system::errc::timed_out);
            deadline.reset();
        }
        if (!reader_->started) {
            std::thread(Reader::run, reader_).detach();
            reader_->started = true;
        }
        if (!reader_->done && !reader_->wanted) {
            reader_->wanted = true;
            reader_->asked.notify_one();
        }
    }
    // Only a day at a time, as a timer's deadline far out would not fit the clock.
    constexpr auto longest_arm = std::chrono::hours(24);
    for (;;) {
        std::optional<boost::system::result<InputChunk>> taken;
        {
            const std::lock_guard lock(reader_->mutex);
            if (reader_->done) {
                reader_->done = false;
                if (!reader_->result) {
                    taken.emplace(reader_->result.error());
                } else {
                    const std::size_t n = *reader_->result;
                    ended_ = n == 0;
                    taken.emplace(
                        InputChunk{std::string_view(reader_->buffer.data(), n), reader_->arrived});
                }
            }
        }
        if (taken)
            co_return std::move(*taken);
        const auto now = steady_clock::now();
        if (deadline && *deadline <= now)
            co_return boost::system::errc::make_error_code(boost::system::errc::timed_out);
        doorbell_.expires_at(deadline && *deadline - now < longest_arm ? *deadline
                                                                       : now + longest_arm);
        // Rung or run out alike: the loop looks again.
        (void)co_await doorbell_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

} // namespace pacely
