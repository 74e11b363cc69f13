#include "settings_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value.hpp>

namespace ordwell::detail {

namespace {

class SettingsCategory final : public boost::system::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "ordwell.settings"; }
    [[nodiscard]] std::string message(int ev) const override {
        switch (static_cast<SettingsErrc>(ev)) {
        case SettingsErrc::byte_order_mark:
            return "byte-order mark before the value";
        case SettingsErrc::number_out_of_range:
            return "number out of range";
        }
        return "unknown settings error";
    }
};

// Builds the value as it is read. A key met again in the same object replaces its earlier value
// at once (the last one wins), so a text that repeats a key costs what the finished document
// holds, not what the text holds; Boost's value_stack would keep every duplicate until the object
// closes.
class ValueBuilder {
public:
    void begin_object() {
        Frame& f = open();
        // Growing one member at a time from nothing would reallocate at almost every key.
        boost::json::object object;
        object.reserve(initial_members);
        f.container = std::move(object);
    }
    void begin_array() {
        Frame& f = open();
        boost::json::array array;
        array.reserve(initial_members);
        f.container = std::move(array);
    }
    // Closes the innermost object or array and adds it to the one around it.
    void end_container() {
        boost::json::value done = std::move(frames_[--depth_].container);
        add(std::move(done));
    }
    void key_part(std::string_view s) { pending_.append(s); }
    void key(std::string_view s) {
        // Copied, not moved, so that both strings keep their room for the next key.
        std::string& key = frames_[depth_ - 1].key;
        if (pending_.empty()) {
            key.assign(s);
        } else {
            pending_.append(s);
            key.assign(pending_);
            pending_.clear();
        }
    }
    void string_part(std::string_view s) { pending_.append(s); }
    void string(std::string_view s) {
        if (pending_.empty()) {
            add(boost::json::string(s));
            return;
        }
        pending_.append(s);
        add(boost::json::string(pending_));
        pending_.clear();
    }
    void add(boost::json::value v) {
        if (depth_ == 0) {
            root_ = std::move(v);
            return;
        }
        Frame& top = frames_[depth_ - 1];
        if (top.container.is_array())
            top.container.get_array().push_back(std::move(v));
        else
            top.container.get_object().insert_or_assign(top.key, std::move(v));
    }
    [[nodiscard]] boost::json::value release() { return std::move(root_); }

private:
    static constexpr std::size_t initial_members = 8;
    struct Frame {
        boost::json::value container;
        // The key of the value being read, in an object.
        std::string key;
    };

    // Frames are kept when closed, so a sibling reuses the room of its key.
    Frame& open() {
        if (depth_ == frames_.size())
            frames_.emplace_back();
        return frames_[depth_++];
    }

    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    // The key or string read so far, when it arrives in parts.
    std::string pending_;
    boost::json::value root_;
};

// Builds the value with ValueBuilder, and adds the checks Boost 1.81 lacks: a top-level value of
// the wrong kind fails at once, and a number too large for a double fails instead of becoming an
// infinity.
struct Handler {
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    ValueBuilder st;
    bool object_only = false;
    bool started = false;
    // Characters of the number being read, which may arrive in parts.
    std::size_t number_size = 0;
    std::string number_text;

    explicit Handler(bool object_only_) : object_only(object_only_) {}

    bool begin_value(bool is_object, boost::json::error_code& ec) {
        if (started)
            return true;
        started = true;
        if (object_only && !is_object) {
            ec = boost::json::error::not_object;
            return false;
        }
        return true;
    }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code& ec) {
        if (!begin_value(true, ec))
            return false;
        st.begin_object();
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        st.end_container();
        return true;
    }
    bool on_array_begin(boost::json::error_code& ec) {
        if (!begin_value(false, ec))
            return false;
        st.begin_array();
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        st.end_container();
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        st.key_part(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        st.key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!begin_value(false, ec))
            return false;
        st.string_part(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!begin_value(false, ec))
            return false;
        st.string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code& ec) {
        number_size += s.size();
        number_text.append(s.data(), s.size());
        return begin_value(false, ec);
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code& ec) {
        number_size = 0;
        number_text.clear();
        if (!begin_value(false, ec))
            return false;
        st.add(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec) {
        number_size = 0;
        number_text.clear();
        if (!begin_value(false, ec))
            return false;
        st.add(u);
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec) {
        number_size += s.size();
        number_text.append(s.data(), s.size());
        if (!begin_value(false, ec))
            return false;
        // Boost 1.81's own conversion can be one unit in the last place off; from_chars rounds
        // correctly. Out of its range (overflow, underflow) Boost's value stands.
        const char* first = number_text.data();
        const char* last = first + number_text.size();
        if (double precise = 0; std::from_chars(first, last, precise).ec == std::errc{})
            d = precise;
        number_text.clear();
        if (!std::isfinite(d)) {
            // Left set: the error is reported at the number's first character.
            ec = make_error_code(SettingsErrc::number_out_of_range);
            return false;
        }
        number_size = 0;
        st.add(d);
        return true;
    }
    bool on_bool(bool b, boost::json::error_code& ec) {
        if (!begin_value(false, ec))
            return false;
        st.add(b);
        return true;
    }
    bool on_null(boost::json::error_code& ec) {
        if (!begin_value(false, ec))
            return false;
        st.add(nullptr);
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

boost::json::parse_options settings_options() {
    boost::json::parse_options opt;
    // Boost counts every array and object, the outermost included.
    opt.max_depth = max_nesting;
    return opt;
}

// Feeds the parser chunk by chunk, counting the bytes it took so that an error can say on
// which line and column it stopped.
class SettingsParser {
public:
    SettingsParser(std::string_view name, TopLevel top)
        : parser_(settings_options(), top == TopLevel::Object), name_(name) {}

    [[nodiscard]] std::optional<ConfigError> write(const char* data, std::size_t size) {
        if (at_start_) {
            at_start_ = false;
            constexpr std::string_view bom = "\xEF\xBB\xBF";
            if (std::string_view(data, std::min(size, bom.size())) ==
                bom.substr(0, std::min(size, bom.size())))
                return error(make_error_code(SettingsErrc::byte_order_mark));
        }
        boost::json::error_code ec;
        const std::size_t n = parser_.write_some(true, data, size, ec);
        advance(data, n);
        if (!ec && n < size)
            ec = boost::json::error::extra_data;
        if (ec)
            return error(ec);
        return std::nullopt;
    }

    [[nodiscard]] std::optional<ConfigError> fail_read(int errno_value) {
        return error({errno_value != 0 ? errno_value : EIO, boost::system::generic_category()});
    }

    [[nodiscard]] Result<boost::json::value> finish() {
        boost::json::error_code ec;
        parser_.write_some(false, nullptr, 0, ec);
        if (ec)
            return *error(ec);
        return parser_.handler().st.release();
    }

private:
    void advance(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (!value_start_ && c != ' ' && c != '\t' && c != '\n' && c != '\r')
                value_start_ = Location{line_, column_};
            if (c == '\n') {
                ++line_;
                column_ = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column_; // columns count characters, not the bytes of one
            }
        }
    }

    [[nodiscard]] std::optional<ConfigError> error(boost::system::error_code ec) const {
        // Boost stops after a top-level scalar or a number; point at where they start.
        Location at{line_, column_};
        if (ec == boost::json::error::not_object && value_start_)
            at = *value_start_;
        else if (ec == make_error_code(SettingsErrc::number_out_of_range))
            at.column -= parser_.handler().number_size;
        std::string where(name_);
        where += ':';
        where += std::to_string(at.line);
        where += ':';
        where += std::to_string(at.column);
        return ConfigError(JsonError{ec, std::move(where)});
    }

    struct Location {
        std::uint64_t line;
        std::uint64_t column;
    };

    boost::json::basic_parser<Handler> parser_;
    std::string_view name_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    std::optional<Location> value_start_;
    bool at_start_ = true;
};

} // namespace

boost::system::error_code make_error_code(SettingsErrc e) {
    static const SettingsCategory category;
    return {static_cast<int>(e), category};
}

Result<boost::json::value> read_settings(std::FILE* file, std::string_view name, TopLevel top,
                                         std::size_t buffer_size) {
    SettingsParser parser(name, top);
    const auto buffer = std::make_unique<char[]>(buffer_size);
    for (;;) {
        const std::size_t n = std::fread(buffer.get(), 1, buffer_size, file);
        if (n > 0) {
            if (auto e = parser.write(buffer.get(), n))
                return *e;
        }
        if (n < buffer_size) {
            if (std::ferror(file))
                return *parser.fail_read(errno);
            break;
        }
    }
    return parser.finish();
}

Result<boost::json::value> parse_settings(std::string_view text, std::string_view name,
                                          TopLevel top) {
    SettingsParser parser(name, top);
    if (!text.empty()) {
        if (auto e = parser.write(text.data(), text.size()))
            return *e;
    }
    return parser.finish();
}

} // namespace ordwell::detail
