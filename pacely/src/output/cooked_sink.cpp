/*
 * Drops the CR of each CR LF before passing chunks on, with held_cr_ carrying a chunk's final CR
 * to the next call. Call flush() after the last chunk, or a CR held there never goes out.
 */
#include "output/cooked_sink.hpp"

namespace pacely {

boost::system::error_code CookedSink::write_line(std::string_view prefix, std::string_view text) {
    if (const auto e = flush())
        return e;
    return next_.write_line(prefix, text);
}

boost::system::error_code CookedSink::write_chunk(std::string_view bytes) {
    out_.clear();
    // The held CR turned out to be a lone one, so it goes out first: "a\r" then "b" passes on "a",
    // then "\rb", while "a\r" then "\nb" gives "a", then "\nb".
    if (held_cr_ && (bytes.empty() || bytes.front() != '\n'))
        out_.push_back('\r');
    held_cr_ = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            out_.push_back(bytes[i]);
            continue;
        }
        if (i + 1 == bytes.size())
            held_cr_ = true;
        else if (bytes[i + 1] != '\n')
            out_.push_back('\r');
    }
    if (out_.empty())
        return {};
    return next_.write_chunk(out_);
}

boost::system::error_code CookedSink::flush() {
    if (!held_cr_)
        return {};
    held_cr_ = false;
    return next_.write_chunk("\r");
}

} // namespace pacely
