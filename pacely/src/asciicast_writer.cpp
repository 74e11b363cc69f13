#include "asciicast_writer.hpp"

#include "json_print.hpp"
#include "utf8.hpp"

namespace pacely {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Subpart {
    // Bytes in the maximal start of a sequence at the front, at least 1.
    std::size_t length;
    // The bytes run out before the sequence could be told well-formed or not.
    bool cut_off;
};

// The front of `bytes`, which does not start with a well-formed sequence: how much of it starts
// one. The ranges of the second byte exclude overlong forms, surrogates and values above
// U+10FFFF.
Subpart subpart(std::string_view bytes) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char b0 = at(0);
    unsigned char lo = 0x80U;
    unsigned char hi = 0xBFU;
    std::size_t len = 0;
    if (b0 >= 0xC2U && b0 <= 0xDFU) {
        len = 2;
    } else if (b0 >= 0xE0U && b0 <= 0xEFU) {
        len = 3;
        lo = b0 == 0xE0U ? 0xA0U : lo;
        hi = b0 == 0xEDU ? 0x9FU : hi;
    } else if (b0 >= 0xF0U && b0 <= 0xF4U) {
        len = 4;
        lo = b0 == 0xF0U ? 0x90U : lo;
        hi = b0 == 0xF4U ? 0x8FU : hi;
    } else {
        return {1, false};
    }
    if (bytes.size() < 2)
        return {1, true};
    if (at(1) < lo || at(1) > hi)
        return {1, false};
    for (std::size_t i = 2; i < len; ++i) {
        if (i >= bytes.size())
            return {i, true};
        if ((at(i) & 0xC0U) != 0x80U)
            return {i, false};
    }
    return {len, false};
}

} // namespace

std::size_t Utf8Joiner::convert(std::string_view bytes, std::string& out) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::string_view rest = bytes.substr(taken);
        const std::size_t valid = utf8::valid_prefix(rest);
        out.append(rest.data(), valid);
        taken += valid;
        if (valid == rest.size())
            break;
        const Subpart bad = subpart(rest.substr(valid));
        if (bad.cut_off)
            break;
        out += replacement;
        ++replaced_;
        taken += bad.length;
    }
    return taken;
}

void Utf8Joiner::add(std::string_view chunk, std::string& out) {
    if (!held_.empty()) {
        // The held bytes start a sequence that is at most four bytes long: three more bytes
        // settle it one way or the other.
        std::string head = held_;
        head.append(chunk.substr(0, 3));
        const std::size_t taken = convert(head, out);
        if (taken < held_.size()) {
            held_ = head;
            return;
        }
        chunk.remove_prefix(taken - held_.size());
        held_.clear();
    }
    const std::size_t taken = convert(chunk, out);
    held_.assign(chunk.substr(taken));
}

void Utf8Joiner::finish(std::string& out) {
    if (held_.empty())
        return;
    out += replacement;
    ++replaced_;
    held_.clear();
}

std::string cast_time(std::uint64_t micros) {
    std::string fraction = std::to_string(micros % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return std::to_string(micros / 1000000) + "." + fraction;
}

std::string cast_header(std::int64_t unix_seconds, std::string_view command) {
    std::string line = R"({"version": 2, "width": 80, "height": 24, "timestamp": )";
    line += std::to_string(unix_seconds);
    line += R"(, "command": )";
    append_python_string(line, command);
    line += "}\n";
    return line;
}

void append_cast_event(std::string& line, std::uint64_t micros, std::string_view code,
                       std::string_view text) {
    line.push_back('[');
    line += cast_time(micros);
    line += ", \"";
    line += code;
    line += "\", ";
    append_python_string(line, text);
    line += "]\n";
}

} // namespace pacely
