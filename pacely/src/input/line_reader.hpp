#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace pacely {

// Where a LineReader gets its bytes: a file, or a text in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read into `buffer`, 0 at the end of the data; fails with the OS's error.
    [[nodiscard]] virtual boost::system::result<std::size_t> read(std::span<char> buffer) = 0;
};

// The lines of a byte stream, one per request, read through a fixed buffer.
class LineReader {
public:
    static constexpr std::size_t buffer_size = 8192;
    // A buffer for lines that go on in blocks: fewer, larger reads and writes.
    static constexpr std::size_t block_buffer_size = std::size_t{1} << 16;

    // Reads through a buffer of `size` bytes, at least 1.
    explicit LineReader(std::unique_ptr<ByteSource> source, std::size_t size = buffer_size);
    // A reader over the file, through a buffer of `size` bytes; fails with the OS's error when it
    // can't be opened, with invalid_argument for a name holding a NUL, or with not_a_regular_file()
    // when it is not a regular file.
    [[nodiscard]] static boost::system::result<LineReader> open(const std::filesystem::path& path,
                                                                std::size_t size = buffer_size);
    // A reader of `bytes` where they lie, which it keeps: readers of one text share it, with no
    // buffer or open file each. Blocks are at most block_buffer_size bytes.
    explicit LineReader(std::shared_ptr<const std::string> bytes);
    // The bytes of the file, opened as open() does, when there are at most `most` of them; none
    // when there are more. Fails as open() does, or with the OS's read error.
    [[nodiscard]] static boost::system::result<std::shared_ptr<const std::string>>
    read_whole(const std::filesystem::path& path, std::size_t most);

    // Next line without its LF and one CR before it; none at the end of the data. The view stays
    // valid until the next call. Fails with errc::illegal_byte_sequence when the line is not
    // UTF-8, or with the OS's read error; the reader is then done.
    [[nodiscard]] boost::system::result<std::optional<std::string_view>> next_line();
    // The whole lines the buffer holds from the next one on, each with its LF, as next_line and a
    // sink's write_line would pass them on: up to the buffer's last LF, ending before a line with
    // a CR before its LF or one that is not UTF-8. Empty, reading nothing, when the next line must
    // come from next_line: none whole in the buffer, one given back, keep_every in use, the end.
    [[nodiscard]] std::string_view next_block() noexcept;
    // The next request gives the line last given again, with its number, so that a replay can
    // look at the first line before it decides how to read it.
    void give_back() noexcept { given_back_ = true; }

    // Whether the next request is answered from what has been read, without reading more, which
    // may wait for the data.
    [[nodiscard]] bool has_whole_line() const noexcept;
    // From now on only lines `first`, `first` + `every`, ... (counting from 0) are given; the
    // others are read past, their numbers still counted. Requires first < every.
    void keep_every(std::uint64_t first, std::uint64_t every) noexcept {
        first_ = first;
        every_ = every;
    }

    // The number of the line last asked for, counting from 1; 0 before the first request.
    [[nodiscard]] std::uint64_t line_number() const noexcept { return line_number_; }

private:
    // Bytes that grow in place where the allocator can (glibc moves a large block's pages instead
    // of copying them), so gathering a long line never holds it twice. Appending throws
    // std::bad_alloc when memory runs out.
    class GrowingBytes {
    public:
        void append(const char* data, std::size_t size);
        void clear() noexcept { size_ = 0; }
        [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

    private:
        struct Free {
            void operator()(char* p) const noexcept;
        };
        std::unique_ptr<char, Free> data_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    // The next line of the data, whoever it is kept for.
    [[nodiscard]] boost::system::result<std::optional<std::string_view>> read_line();
    // `line` once it is known to be UTF-8; `checked` says it lies in bytes already checked.
    [[nodiscard]] boost::system::result<std::optional<std::string_view>>
    finish_line(std::string_view line, bool checked);
    // Whether the buffer's bytes from `at` up to and including `last` are UTF-8, checking as
    // many of the bytes after them as are in the buffer while at it.
    [[nodiscard]] bool checked_through(std::size_t at, std::size_t last) noexcept;

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<char[]> buffer_;
    // The text read in place, or none for one read through the buffer.
    std::shared_ptr<const std::string> shared_;
    // Where the bytes are read from: the buffer or the shared text.
    const char* data_ = nullptr;
    std::size_t buffer_bytes_ = buffer_size;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // The buffer's bytes from a line start up to here are known to be UTF-8. Checking a whole
    // buffer at once is cheaper than checking it line by line; an LF never splits a character.
    std::size_t checked_end_ = 0;
    // A line longer than the buffer is gathered here.
    GrowingBytes long_line_;
    std::uint64_t line_number_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t every_ = 1;
    std::optional<std::string_view> last_;
    bool given_back_ = false;
    bool at_end_of_data_ = false;
    bool done_ = false;
};

} // namespace pacely
