#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "stamps/stamp.hpp"

namespace pacely {

// Writes times as given stamps are written, in their form, precision, offset and width.
class StampWriter {
public:
    // For the auto forms, and with `format` for a regex's stamps.
    explicit StampWriter(std::string format = {}) : format_(std::move(format)) {}

    // Appends to `out` the time `wall_ns` (on the clock of `offset_s`, which the stamp writes if
    // it has an offset) written as `stamp` is. False, with `out` as it was, when the stamp's form
    // writes a year and the year is outside 0 to 9999.
    [[nodiscard]] bool write(const Stamp& stamp, WideNs wall_ns, std::int32_t offset_s,
                             std::string& out) const;

private:
    std::string format_;
    // The lines of one minute write their date and minute once.
    mutable MinuteCache written_minute_;
};

} // namespace pacely
