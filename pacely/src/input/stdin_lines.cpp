/*
 * Feeds a LineReader from standard input while the reads that may block happen on a thread of
 * their own. That thread pushes chunks into a bounded ChunkQueue, and QueueSource::read pops them,
 * breaking its wait at intervals to run the idle callback and look at the stop token. Thread and
 * source share ownership of the queue, so it lives until both have let go of it.
 */
#include "input/stdin_lines.hpp"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include <boost/asio/error.hpp>

#include "platform/files.hpp"

namespace pacely {

bool ChunkQueue::push(std::string chunk) {
    std::unique_lock lock(mutex_);
    // A full queue holds the reading thread back, so input that comes faster than it is used can't
    // pile up in memory. close() also ends this wait.
    taken_.wait(lock, [&] { return closed_ || chunks_.size() < chunks_held; });
    if (closed_)
        return false;
    // The end is a flag, not a stored chunk: an empty front chunk would make pop return 0 as well.
    if (chunk.empty())
        ended_ = true;
    else
        chunks_.push_back(std::move(chunk));
    arrived_.notify_one();
    return true;
}

void ChunkQueue::fail(boost::system::error_code ec) {
    const std::lock_guard lock(mutex_);
    error_ = ec;
    ended_ = true;
    arrived_.notify_one();
}

boost::system::result<std::size_t> ChunkQueue::pop(std::span<char> buffer,
                                                   const std::function<bool()>& stopped,
                                                   std::chrono::milliseconds poll) {
    std::unique_lock lock(mutex_);
    while (chunks_.empty() && !ended_) {
        // Asked unlocked: it may take a while, and the reading thread must not wait on it.
        lock.unlock();
        const bool stop = stopped();
        lock.lock();
        if (stop)
            return boost::system::error_code(boost::asio::error::operation_aborted);
        // Looked at again because a chunk may have come while the lock was released; its
        // notification is gone, and waiting now could cost a whole `poll`.
        if (chunks_.empty() && !ended_)
            arrived_.wait_for(lock, poll);
    }
    // Chunks queued before the end or an error are handed out first; after them, each call gives
    // the error or 0.
    if (chunks_.empty()) {
        if (error_)
            return error_;
        return std::size_t{0};
    }
    const std::string& front = chunks_.front();
    // A chunk larger than `buffer` goes out in parts: 10 bytes through a buffer of 4 leave as 4, 4
    // and 2. Only then is its place free for push.
    const std::size_t n = std::min(buffer.size(), front.size() - offset_);
    std::memcpy(buffer.data(), front.data() + offset_, n);
    offset_ += n;
    if (offset_ == front.size()) {
        // Used strings go back to the reading thread through spare(), which saves allocating one
        // for each read.
        if (spares_.size() < chunks_held)
            spares_.push_back(std::move(chunks_.front()));
        chunks_.pop_front();
        offset_ = 0;
        taken_.notify_one();
    }
    return n;
}

void ChunkQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    chunks_.clear();
    offset_ = 0;
    taken_.notify_all();
}

std::string ChunkQueue::spare() {
    std::string chunk;
    {
        const std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            chunk = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    chunk.resize(chunk_size);
    return chunk;
}

void start_reading(std::shared_ptr<ChunkQueue> queue,
                   std::function<boost::system::result<std::size_t>(std::span<char>)> read) {
    // Detached, as a read waiting for input would otherwise hold up whoever joined the thread. It
    // ends at the end of input, on an error, or when push finds the queue closed.
    std::thread([queue = std::move(queue), read = std::move(read)] {
        for (;;) {
            std::string chunk = queue->spare();
            const auto n = read(chunk);
            if (!n) {
                queue->fail(n.error());
                return;
            }
            chunk.resize(*n);
            // An empty chunk is the end, for the reader as for this thread.
            if (!queue->push(std::move(chunk)) || *n == 0)
                return;
        }
    }).detach();
}

boost::system::result<std::size_t> QueueSource::read(std::span<char> buffer) {
    return queue_->pop(buffer, [this] {
        if (idle_)
            idle_();
        return stop_.stop_requested();
    });
}

LineReader stdin_lines(std::stop_token stop, std::function<void()> idle) {
    auto queue = std::make_shared<ChunkQueue>();
    start_reading(queue, [](std::span<char> buffer) { return platform::read_stdin(buffer); });
    // A chunk fits the buffer whole, so lines due together go on in blocks as long.
    return LineReader(
        std::make_unique<QueueSource>(std::move(queue), std::move(stop), std::move(idle)),
        LineReader::block_buffer_size);
}

} // namespace pacely
