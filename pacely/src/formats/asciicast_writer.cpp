/*
 * Writes the lines of an asciicast v2 recording, header and events, as text.
 */
#include "formats/asciicast_writer.hpp"

#include "text/python_json.hpp"

namespace pacely {

std::string cast_time(std::uint64_t micros) {
    std::string fraction = std::to_string(micros % 1000000);
    // The remainder has at most six digits, so the count can't wrap. 12000345 leaves "345", padded
    // to "000345", giving "12.000345".
    fraction.insert(0, 6 - fraction.size(), '0');
    return std::to_string(micros / 1000000) + "." + fraction;
}

std::string cast_header(std::int64_t unix_seconds, std::string_view command, int width,
                        int height) {
    std::string line = R"({"version": 2, "width": )";
    line += std::to_string(width);
    line += R"(, "height": )";
    line += std::to_string(height);
    line += R"(, "timestamp": )";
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
    // Goes in unescaped, unlike the text, so the code must hold no quote, backslash or control
    // character.
    line += code;
    line += "\", ";
    append_python_string(line, text);
    line += "]\n";
}

} // namespace pacely
