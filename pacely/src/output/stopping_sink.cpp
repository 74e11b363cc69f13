#include "output/stopping_sink.hpp"

#include <boost/asio/error.hpp>

namespace pacely {

boost::system::error_code StoppingSink::write_line(std::string_view prefix, std::string_view text) {
    if (stop_.stop_requested())
        return boost::asio::error::operation_aborted;
    return inner_.write_line(prefix, text);
}

boost::system::error_code StoppingSink::write_chunk(std::string_view bytes) {
    if (stop_.stop_requested())
        return boost::asio::error::operation_aborted;
    return inner_.write_chunk(bytes);
}

boost::system::error_code StoppingSink::write_lines(std::string_view lines) {
    if (stop_.stop_requested())
        return boost::asio::error::operation_aborted;
    return inner_.write_lines(lines);
}

boost::system::error_code StoppingSink::flush() {
    if (stop_.stop_requested())
        return boost::asio::error::operation_aborted;
    return inner_.flush();
}

boost::system::error_code StoppingSink::tick() {
    if (stop_.stop_requested())
        return boost::asio::error::operation_aborted;
    return inner_.tick();
}

} // namespace pacely
