#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

namespace pacely {

// Bytes of an input and when they arrived.
struct InputChunk {
    // Empty at the end of the input; valid until the next read.
    std::string_view bytes;
    std::chrono::steady_clock::time_point arrived;
};

// What a conversation reads its caller's input from; tests give scripted chunks.
class InputSource {
public:
    virtual ~InputSource() = default;
    // The next bytes as soon as some are there, an empty chunk from the end of the input on.
    // Fails with the OS's error, or with errc::timed_out once `deadline` (none: no limit) has
    // passed first.
    [[nodiscard]] virtual boost::asio::awaitable<boost::system::result<InputChunk>>
    read(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

} // namespace pacely
