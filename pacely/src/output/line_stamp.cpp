/*
 * Adds a producer, a sequence number and a time to each line and hands it to an inner sink. The
 * suffix style appends the stamp after the text; the json style checks the line with a parser,
 * then puts a member before the closing brace. The number and the time are kept as digits too, so
 * a suffix is put together by copying. A number counts as used only once the inner sink has
 * accepted the line: write_line counts up afterwards, write_lines counts while it builds its block
 * and goes back on failure. window_bytes_ estimates what the inner sink holds, which decides when
 * the clock is read again.
 */
#include "output/line_stamp.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include <boost/json/basic_parser_impl.hpp>

namespace pacely {
namespace {

class LineStampCategory final : public boost::system::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "pacely.line_stamp"; }
    [[nodiscard]] std::string message(int) const override {
        return "the line is not a JSON object";
    }
};

// Leaves out '/', ':' and '"', which producer_id, the suffix and the json stamp use as marks of
// their own.
bool id_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void append_number(std::string& out, std::uint64_t n) {
    // The largest number has 20 digits, so to_chars can't run out of room and its error needs no
    // check.
    std::array<char, 24> digits{};
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    out.append(digits.data(), r.ptr);
}

void append_number(std::string& out, std::int64_t n) {
    std::array<char, 24> digits{};
    const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    out.append(digits.data(), r.ptr);
}

bool json_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Accepts every JSON value and keeps nothing: only whether the text is one is wanted.
struct NullHandler {
    using ec = boost::system::error_code;
    using sv = boost::json::string_view;
    // The parser requires these limits; the largest size_t means none in practice.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    bool on_document_begin(ec&) { return true; }
    bool on_document_end(ec&) { return true; }
    bool on_array_begin(ec&) { return true; }
    bool on_array_end(std::size_t, ec&) { return true; }
    bool on_object_begin(ec&) { return true; }
    bool on_object_end(std::size_t, ec&) { return true; }
    bool on_string_part(sv, std::size_t, ec&) { return true; }
    bool on_string(sv, std::size_t, ec&) { return true; }
    bool on_key_part(sv, std::size_t, ec&) { return true; }
    bool on_key(sv, std::size_t, ec&) { return true; }
    bool on_number_part(sv, ec&) { return true; }
    bool on_int64(std::int64_t, sv, ec&) { return true; }
    bool on_uint64(std::uint64_t, sv, ec&) { return true; }
    bool on_double(double, sv, ec&) { return true; }
    bool on_bool(bool, ec&) { return true; }
    bool on_null(ec&) { return true; }
    bool on_comment_part(sv, ec&) { return true; }
    bool on_comment(sv, ec&) { return true; }
};

} // namespace

// One parser for every line: its stack, once grown, is kept.
struct StampingSink::ObjectCheck {
    // Default options mean standard JSON, without comments or trailing commas, and nesting no
    // deeper than 32.
    boost::json::basic_parser<NullHandler> parser{boost::json::parse_options{}};

    // Where the object's closing brace is, and whether it has members; none when `text` is not
    // one JSON object.
    struct Place {
        std::size_t close = 0;
        bool empty = true;
    };
    // For {"a":1} the brace is at 6 and there are members; for "{ }" it is at 2 and the object is
    // empty.
    std::optional<Place> place(std::string_view text) {
        std::size_t first = 0;
        while (first < text.size() && json_space(text[first]))
            ++first;
        // The parser would take any JSON value, so the first character decides whether it is an
        // object.
        if (first == text.size() || text[first] != '{')
            return std::nullopt;
        // Clears what the last line left behind, a failed parse included.
        parser.reset();
        boost::system::error_code ec;
        // false says no more text will follow, so an unfinished object is an error and not a
        // pause.
        std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
        // The parser stops after one whole value; a second one after it is no object line.
        while (used < text.size() && json_space(text[used]))
            ++used;
        if (ec || !parser.done() || used != text.size())
            return std::nullopt;
        // Only white space can follow the object by now, so the last '}' is its own and the search
        // can't run to 0.
        std::size_t close = text.size();
        while (close > 0 && text[close - 1] != '}')
            --close;
        // Looks for anything but white space between the braces; a comma before the first member
        // would spoil the JSON.
        std::size_t inside = first + 1;
        while (inside < close - 1 && json_space(text[inside]))
            ++inside;
        return Place{close - 1, inside == close - 1};
    }
};

// Error codes hold a reference to their category, so one object serves them all.
const boost::system::error_category& line_stamp_category() noexcept {
    static const LineStampCategory category;
    return category;
}

boost::system::error_code make_error_code(LineStampErrc e) noexcept {
    return {static_cast<int>(e), line_stamp_category()};
}

bool valid_producer(std::string_view id) noexcept {
    if (id.empty())
        return false;
    for (const char c : id)
        if (!id_char(c))
            return false;
    return true;
}

// "a" with index 3 gives "a/3", an id valid_producer refuses, so a user's id can't be mistaken for
// an indexed one.
std::string producer_id(std::string_view base, std::optional<std::uint64_t> index) {
    std::string id(base);
    if (index) {
        id += '/';
        append_number(id, *index);
    }
    return id;
}

// "my.host" and 42 give "my-host-42", an empty name "host-42"; the result passes valid_producer.
std::string default_producer(std::string_view host_name, std::uint64_t process_id) {
    std::string id;
    for (const char c : host_name)
        id += id_char(c) ? c : '-';
    if (id.empty())
        id = "host";
    id += '-';
    append_number(id, process_id);
    return id;
}

std::int64_t unix_now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

StampingSink::StampingSink(LineSink& inner, StampStyle style, StampTally& tally, NowNs now,
                           Batching batching)
    : PassingSink(inner), style_(style), tally_(tally), now_(now), batching_(batching) {
    // check_ stays null in the suffix style, which never parses a line.
    if (style_ == StampStyle::Json)
        check_ = std::make_unique<ObjectCheck>();
    suffix_ = " pacely=" + tally_.producer + ":";
    suffix_head_ = suffix_.size();
    // The digits of next_, which starts at 0, right-aligned as count_up and write_suffix expect.
    next_text_.back() = '0';
    next_size_ = 1;
    // Sized once for the longest stamp, as write_suffix writes through a bare pointer. The 41 in
    // suffix_max() is 20 digits, a colon and 20 characters of time.
    line_stamp_.assign(suffix_max(), '\0');
}

// Defined here because the unique_ptr needs the complete ObjectCheck to delete it.
StampingSink::~StampingSink() = default;

boost::system::error_code StampingSink::write_line(std::string_view prefix, std::string_view text) {
    if (!prefix.empty())
        return inner_.write_line(prefix, text);
    // The line goes on as the prefix and its stamp as the text, so that the sink's one copy of
    // the two is the only one.
    boost::system::error_code ec;
    if (style_ == StampStyle::Suffix) {
        send_time(text.size() + suffix_max() + 1);
        char* const first = line_stamp_.data();
        const std::string_view written(first,
                                       static_cast<std::size_t>(write_suffix(first) - first));
        ec = inner_.write_line(text, written);
    } else {
        const auto place = check_->place(text);
        // Returns before the time or the number is touched, so a refused line leaves no gap in the
        // sequence.
        if (!place)
            return LineStampErrc::not_object;
        // The 80 covers 35 characters of fixed text, two numbers of up to 20 and the LF, 76 in
        // all.
        send_time(text.size() + tally_.producer.size() + 80);
        stamp_.clear();
        // With producer x, number 0 and time 5, {"a":1} becomes {"a":1, "pacely": {"p": "x", "s":
        // 0, "t": 5}}.
        stamp_.append(place->empty ? "\"pacely\": {\"p\": \"" : ", \"pacely\": {\"p\": \"");
        // Goes in unescaped, so the id must hold no quote, backslash or control character.
        stamp_.append(tally_.producer);
        stamp_.append("\", \"s\": ");
        append_number(stamp_, next_);
        stamp_.append(", \"t\": ");
        append_number(stamp_, time_ns_);
        stamp_.push_back('}');
        stamp_.append(text.substr(place->close));
        ec = inner_.write_line(text.substr(0, place->close), stamp_);
    }
    // next_ hasn't moved, so the next line takes the same number.
    if (ec)
        return ec;
    ++tally_.lines;
    tally_.last_sequence = next_;
    count_up();
    return {};
}

boost::system::error_code StampingSink::write_lines(std::string_view lines) {
    if (style_ != StampStyle::Suffix)
        return LineSink::write_lines(lines);
    // A last line without its LF counts too and gets one: "a\nb" makes two stamped lines.
    const std::uint64_t count =
        count_lines(lines) + (lines.empty() || lines.back() == '\n' ? 0 : 1);
    // Room for the longest stamp and an LF on every line, so the loop below needs no bounds
    // checks.
    block_.resize(lines.size() + count * (suffix_max() + 1));
    read_clock();
    // Kept to go back to: count_up runs for each line before the inner sink has accepted any.
    const auto first_next = next_;
    const auto first_text = next_text_;
    const auto first_size = next_size_;
    char* out = block_.data();
    while (!lines.empty()) {
        // Without an LF find() gives npos, which min turns into the rest of the text.
        const std::size_t lf = std::min(lines.find('\n'), lines.size());
        std::memcpy(out, lines.data(), lf);
        out = write_suffix(out + lf);
        *out++ = '\n';
        count_up();
        lines.remove_prefix(std::min(lf + 1, lines.size()));
    }
    const std::string_view stamped(block_.data(), static_cast<std::size_t>(out - block_.data()));
    window_bytes_ = stamped.size();
    if (auto ec = inner_.write_lines(stamped)) {
        next_ = first_next;
        next_text_ = first_text;
        next_size_ = first_size;
        return ec;
    }
    tally_.lines += count;
    // next_ is already one past the last line; with no lines at all there is no number to record.
    if (count > 0)
        tally_.last_sequence = next_ - 1;
    return {};
}

void StampingSink::send_time(std::size_t size) noexcept {
    // A batch goes out in one write at the flush, or earlier once it would outgrow the inner
    // sink's buffer; a line past that size counts as the start of another batch.
    const bool joins = batching_ == Batching::On && window_bytes_ != 0 &&
                       window_bytes_ + size <= StreamSink::copied_line_max;
    // With 65000 bytes in the window, a line of 600 would pass 65536, so it starts a new window of
    // 600 and reads the clock. Without batching each line does.
    window_bytes_ = joins ? window_bytes_ + size : size;
    if (!joins)
        read_clock();
}

void StampingSink::read_clock() noexcept {
    // The wall clock may be set back; a producer's times may not.
    const std::int64_t now = std::max(time_ns_, now_());
    // The same time keeps its digits; the size is 0 only before the first reading, when there are
    // none.
    if (now == time_ns_ && time_size_ != 0)
        return;
    time_ns_ = now;
    time_size_ = static_cast<std::size_t>(
        write_time(time_text_.data(), time_text_.data() + time_text_.size(), now) -
        time_text_.data());
}

// Needs suffix_max() bytes at `at` and a clock already read.
char* StampingSink::write_suffix(char* at) noexcept {
    std::memcpy(at, suffix_.data(), suffix_head_);
    at += suffix_head_;
    // The digits sit at the array's end: number 12 has size 2 and starts at 20 - 2 = 18.
    std::memcpy(at, next_text_.data() + next_text_.size() - next_size_, next_size_);
    at += next_size_;
    *at++ = ':';
    std::memcpy(at, time_text_.data(), time_size_);
    return at + time_size_;
}

void StampingSink::count_up() noexcept {
    ++next_;
    std::size_t at = next_text_.size();
    // Trailing nines become zeros and the digit before them goes up: 199 turns into 200. For 99
    // the loop passes both digits, and a new 1 in front makes 100.
    while (at > next_text_.size() - next_size_ && next_text_[at - 1] == '9')
        next_text_[--at] = '0';
    // All nines: one digit more, which the 20 digits of the largest number leave room for.
    if (at == next_text_.size() - next_size_) {
        ++next_size_;
        next_text_[--at] = '1';
        return;
    }
    ++next_text_[at - 1];
}

char* StampingSink::write_time(char* at, char* last, std::int64_t ns) {
    if (ns < 0)
        return std::to_chars(at, last, ns).ptr;
    // The seconds change once a second, so their digits are kept; the nanoseconds are written
    // two digits at a time, with their leading zeros.
    const std::int64_t seconds = ns / 1'000'000'000;
    auto nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
    // seconds_ starts at -1, which no time reaching this line has, so the first call fills the
    // digits.
    if (seconds != seconds_) {
        seconds_ = seconds;
        seconds_size_ = static_cast<std::size_t>(
            std::to_chars(seconds_text_.data(), seconds_text_.data() + seconds_text_.size(),
                          seconds)
                .ptr -
            seconds_text_.data());
    }
    // Below one second the padded form would begin with zeros; 5 must come out as "5".
    if (seconds == 0)
        return std::to_chars(at, last, ns).ptr;
    std::memcpy(at, seconds_text_.data(), seconds_size_);
    at += seconds_size_;
    char* digit = at + 9;
    // Filled from the right: 123456789 gives 89, 67, 45 and 23, and the single 1 left over is
    // written last.
    for (int pair = 0; pair < 4; ++pair) {
        const std::uint32_t two = nanos % 100;
        nanos /= 100;
        *--digit = static_cast<char>('0' + two % 10);
        *--digit = static_cast<char>('0' + two / 10);
    }
    *--digit = static_cast<char>('0' + nanos);
    return at + 9;
}

boost::system::error_code StampingSink::write_chunk(std::string_view bytes) {
    // The inner sink sends what it holds before the chunk.
    window_bytes_ = 0;
    // The chunk takes no sequence number, and the next line stamped reads the clock afresh.
    return inner_.write_chunk(bytes);
}

} // namespace pacely
