#include "input/line_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <boost/system/errc.hpp>

#include <ordwell/utf8.hpp>

#include "output/line_sink.hpp"
#include "platform/files.hpp"

namespace pacely {
namespace {

class InputCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.input"; }
    std::string message(int) const override { return "Not a regular file"; }
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(platform::InputFile file) : file_(std::move(file)) {}
    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        return file_.read(buffer);
    }

private:
    platform::InputFile file_;
};

// The error of opening a replay input that is not a regular file, such as a FIFO put in a file's
// place after the start-up check: "Not a regular file".
boost::system::error_code not_a_regular_file() noexcept {
    static const InputCategory category;
    return {1, category};
}

} // namespace

void LineReader::GrowingBytes::append(const char* data, std::size_t size) {
    if (capacity_ - size_ < size) {
        const std::size_t wanted = std::max(size_ + size, capacity_ * 2);
        // realloc, unlike a new block and a copy, lets a block that was mapped on its own be
        // remapped larger without its bytes being copied.
        void* grown = std::realloc(data_.get(), wanted);
        if (grown == nullptr)
            throw std::bad_alloc();
        (void)data_.release();
        data_.reset(static_cast<char*>(grown));
        capacity_ = wanted;
    }
    std::memcpy(data_.get() + size_, data, size);
    size_ += size;
}

void LineReader::GrowingBytes::Free::operator()(char* p) const noexcept {
    std::free(p);
}

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::size_t size)
    : source_(std::move(source)), buffer_(std::make_unique<char[]>(size)), data_(buffer_.get()),
      buffer_bytes_(size) {}

LineReader::LineReader(std::shared_ptr<const std::string> bytes)
    : shared_(std::move(bytes)), data_(shared_->data()), buffer_bytes_(shared_->size()),
      end_(shared_->size()), at_end_of_data_(true) {}

boost::system::result<LineReader> LineReader::open(const std::filesystem::path& path,
                                                   std::size_t size) {
    // The OS would take the name only up to the NUL, and open some other file.
    if (path.native().find(std::filesystem::path::value_type{}) !=
        std::filesystem::path::string_type::npos)
        return make_error_code(boost::system::errc::invalid_argument);
    auto file = platform::InputFile::open(path);
    if (!file)
        return file.error();
    if (!file->is_regular_file())
        return not_a_regular_file();
    return LineReader(std::make_unique<FileSource>(std::move(*file)), size);
}

boost::system::result<std::shared_ptr<const std::string>>
LineReader::read_whole(const std::filesystem::path& path, std::size_t most) {
    auto reader = open(path, 1);
    if (!reader)
        return reader.error();
    auto bytes = std::make_shared<std::string>();
    std::array<char, block_buffer_size> chunk;
    for (;;) {
        auto got = reader->source_->read(chunk);
        if (!got)
            return got.error();
        if (*got == 0)
            return bytes;
        if (bytes->size() + *got > most)
            return nullptr;
        bytes->append(chunk.data(), *got);
    }
}

bool LineReader::has_whole_line() const noexcept {
    return (given_back_ && last_) || done_ || at_end_of_data_ ||
           std::memchr(data_ + begin_, '\n', end_ - begin_) != nullptr;
}

boost::system::result<std::optional<std::string_view>> LineReader::next_line() {
    for (;;) {
        auto line = read_line();
        if (!line || !*line || every_ <= 1 || (line_number_ - 1) % every_ == first_)
            return line;
    }
}

std::string_view LineReader::next_block() noexcept {
    if (given_back_ || done_ || every_ > 1)
        return {};
    const char* const start = data_ + begin_;
    // A shared text is one buffer, but a block is no larger than a buffer's.
    std::size_t size = std::min(end_ - begin_, block_buffer_size);
    while (size > 0 && start[size - 1] != '\n')
        --size;
    if (size == 0)
        return {};
    // A line next_line would give without its CR ends the block before it.
    for (const char* cr = start; (cr = static_cast<const char*>(std::memchr(
                                      cr, '\r', size - static_cast<std::size_t>(cr - start))));
         ++cr)
        if (cr[1] == '\n') {
            size = static_cast<std::size_t>(cr - start);
            break;
        }
    // A CR in the first line leaves nothing before it.
    if (size == 0)
        return {};
    // So does a line that is not UTF-8, which next_line then reports with its number.
    if (!checked_through(begin_, begin_ + size - 1))
        size = checked_end_ > begin_ ? checked_end_ - begin_ : 0;
    while (size > 0 && start[size - 1] != '\n')
        --size;
    if (size == 0)
        return {};
    begin_ += size;
    line_number_ += count_lines(std::string_view(start, size));
    last_.reset();
    return {start, size};
}

boost::system::result<std::optional<std::string_view>> LineReader::read_line() {
    if (std::exchange(given_back_, false) && last_)
        return *last_;
    last_.reset();
    if (done_)
        return std::nullopt;
    long_line_.clear();
    bool gathered = false;
    for (;;) {
        const char* const start = data_ + begin_;
        const std::size_t available = end_ - begin_;
        if (const void* lf = std::memchr(start, '\n', available)) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
            begin_ += length + 1;
            std::string_view line(start, length);
            const bool checked = !gathered && checked_through(begin_ - length - 1, begin_ - 1);
            if (gathered) {
                long_line_.append(line.data(), line.size());
                line = long_line_.view();
            }
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return finish_line(line, checked);
        }
        if (at_end_of_data_) {
            // The bytes after the last LF are one more line, CR and all.
            done_ = true;
            begin_ = end_;
            if (!gathered && available == 0)
                return std::nullopt;
            std::string_view line(start, available);
            if (gathered) {
                long_line_.append(line.data(), line.size());
                line = long_line_.view();
            }
            return finish_line(line, false);
        }
        // Only a reader through its buffer gets here: a shared text is all there from the start.
        char* const buf = buffer_.get();
        if (begin_ > 0) {
            // Moving the start of a line to the front keeps lines up to the buffer's size in it.
            std::memmove(buf, start, available);
            begin_ = 0;
            end_ = available;
        } else if (end_ == buffer_bytes_) {
            long_line_.append(buf, end_);
            gathered = true;
            end_ = 0;
        }
        checked_end_ = 0;
        auto got = source_->read(std::span<char>(buf + end_, buffer_bytes_ - end_));
        if (!got) {
            done_ = true;
            ++line_number_;
            return got.error();
        }
        if (*got == 0)
            at_end_of_data_ = true;
        end_ += *got;
    }
}

bool LineReader::checked_through(std::size_t at, std::size_t last) noexcept {
    if (last < checked_end_)
        return true;
    // The check goes on past `last`, so that the lines after it in the buffer need none. It stops
    // at the first byte that is not UTF-8 yet, which may be a character cut by the buffer's end.
    // Not past a block's size beyond `last`, which in a shared text would check it all for each
    // reader.
    const std::size_t upto = std::min(end_, std::max(last + 1, at + block_buffer_size));
    checked_end_ = at + ordwell::utf8::valid_prefix(std::string_view(data_ + at, upto - at));
    return last < checked_end_;
}

boost::system::result<std::optional<std::string_view>>
LineReader::finish_line(std::string_view line, bool checked) {
    ++line_number_;
    if (!checked && !ordwell::utf8::is_valid(line)) {
        done_ = true;
        return boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence);
    }
    last_ = line;
    return line;
}

} // namespace pacely
