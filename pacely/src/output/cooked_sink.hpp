#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"

namespace pacely {

// How a recording made through a terminal plays to a stream that is none: its bytes as
// recorded, or with the terminal's CR LF turned back into LF.
enum class PtyPlayback { Raw, Cooked };

// Passes what it is given on to `next` with each CR LF as LF, even one split between two
// writes: a CR at the end of a chunk waits for the next chunk, or flush().
class CookedSink final : public LineSink {
public:
    explicit CookedSink(LineSink& next) noexcept : next_(next) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] std::string_view name() const noexcept override { return next_.name(); }

    // Writes a CR still held, when the last chunk ended in one; fails as write_chunk.
    [[nodiscard]] boost::system::error_code flush();

private:
    LineSink& next_;
    bool held_cr_ = false;
    std::string out_;
};

} // namespace pacely
