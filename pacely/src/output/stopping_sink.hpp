#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"

namespace pacely {

// Passes lines on to another sink until a stop is requested on `stop`; after that it writes
// nothing and fails every line with operation_aborted, so a replay starts no line once its run is
// ending. A token without a stop source never stops it.
class StoppingSink final : public PassingSink {
public:
    StoppingSink(LineSink& inner, std::stop_token stop) noexcept
        : PassingSink(inner), stop_(std::move(stop)) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override;
    // Held lines are dropped once a stop is requested, as lines not yet started.
    [[nodiscard]] boost::system::error_code flush() override;
    // As flush.
    [[nodiscard]] boost::system::error_code tick() override;

private:
    std::stop_token stop_;
};

} // namespace pacely
