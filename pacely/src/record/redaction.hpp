#pragma once

#include <cstdint>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "record/recorder.hpp"

namespace pacely {

// The text every match of a redaction pattern becomes.
inline constexpr std::string_view redacted_text = "<REDACTED>";

// Why a redaction pattern can't be used.
struct RedactionError {
    std::string text;
};

// Regular expressions (ECMAScript syntax) whose every match is replaced by <REDACTED>.
class Redaction {
public:
    Redaction() = default;

    // The patterns compiled; fails naming the first that is not a regular expression.
    [[nodiscard]] static boost::system::result<Redaction, RedactionError>
    compile(std::span<const std::string> patterns);

    [[nodiscard]] bool empty() const noexcept { return expressions_.empty(); }
    [[nodiscard]] const std::vector<std::string>& patterns() const noexcept { return patterns_; }

    // `text` with every match of each pattern in turn replaced.
    [[nodiscard]] std::string apply(std::string_view text) const;

    // An event line as the recorder writes it, `[time, "code", "data"]` and LF, with the data of
    // an "o", "e" or "i" event redacted; any other line unchanged.
    [[nodiscard]] std::string apply_to_event(std::string_view line) const;

private:
    std::vector<std::string> patterns_;
    std::vector<std::regex> expressions_;
};

// Recording ports that redact every event line on its way to the file; everything else goes to
// the ports they wrap unchanged.
class RedactingPorts final : public RecordingPorts {
public:
    RedactingPorts(RecordingPorts& inner, const Redaction& redaction) noexcept
        : inner_(inner), redaction_(redaction) {}

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        return inner_.read(stream, buffer);
    }
    std::uint64_t now_us() override { return inner_.now_us(); }
    boost::system::error_code write_line(std::string_view line) override {
        return inner_.write_line(redaction_.apply_to_event(line));
    }
    boost::system::error_code pass_on(StdStream stream, std::string_view bytes) override {
        return inner_.pass_on(stream, bytes);
    }
    void close(StdStream stream) override { inner_.close(stream); }

private:
    RecordingPorts& inner_;
    const Redaction& redaction_;
};

} // namespace pacely
