#pragma once

#include <cstdint>
#include <string_view>

namespace pacely {

// What a line's stamp says; the producer views the line.
struct FoundStamp {
    std::string_view producer;
    std::uint64_t sequence = 0;
    std::int64_t time_ns = 0;
};

enum class ScanKind { None, Found, Damaged };

struct ScannedLine {
    ScanKind kind = ScanKind::None;
    FoundStamp stamp;
};

// The first stamp of `line`: a " pacely=P:S:T" suffix anywhere in it (its quotes escaped or not,
// as a pipeline that wrapped the line in a JSON string leaves them), or a "pacely" key with an
// object {"p", "s", "t"} at any depth. Damaged when the first one that starts as a stamp doesn't
// read as one; None when the line has no stamp.
[[nodiscard]] ScannedLine scan_line(std::string_view line) noexcept;

} // namespace pacely
