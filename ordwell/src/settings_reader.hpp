#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include <boost/json/value.hpp>

#include <ordwell/config_error.hpp>

namespace ordwell::detail {

// What the top-level value of a settings text may be.
enum class TopLevel { Object, Any };

// Arrays and objects nest at most this deep, the outermost counting as the first level.
inline constexpr std::size_t max_nesting = 127;
inline constexpr std::size_t read_buffer_size = 64 * 1024;

// The one JSON value of the text in `file`, read through a buffer of `buffer_size` bytes.
// JsonError, located as "<name>:<line>:<column>", for anything but exactly one value (an object
// for TopLevel::Object) between JSON whitespace, a byte-order mark, too deep a nesting, a number
// beyond the double range, or a failed read.
[[nodiscard]] Result<boost::json::value> read_settings(std::FILE* file, std::string_view name,
                                                       TopLevel top,
                                                       std::size_t buffer_size = read_buffer_size);

// The same for a text held in memory.
[[nodiscard]] Result<boost::json::value> parse_settings(std::string_view text,
                                                        std::string_view name, TopLevel top);

// The error codes the settings reader adds to Boost.JSON's own.
enum class SettingsErrc { byte_order_mark = 1, number_out_of_range };
[[nodiscard]] boost::system::error_code make_error_code(SettingsErrc e);

} // namespace ordwell::detail
