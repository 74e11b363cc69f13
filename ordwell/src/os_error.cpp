#include <ordwell/os_error.hpp>

namespace ordwell {

std::string os_error_text(const boost::system::error_code& ec) {
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // One full stop only: a text that ends in an ellipsis keeps the rest of it.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace ordwell
