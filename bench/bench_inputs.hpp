#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pacely::bench {

// A file made once per process under TMPDIR (or the system's temporary folder) and removed
// at exit. Aborts when it can't be written: a benchmark without its input means nothing.
class TempFile {
public:
    TempFile(std::string_view name, const std::string& contents);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    std::filesystem::path path_;
    std::size_t size_;
};

// About `bytes` bytes of log-like lines of 40 to 80 bytes, LF included; one line in eight
// carries some non-ASCII text. The same text on every call.
[[nodiscard]] std::string text_lines(std::size_t bytes);

// A JSON object of about `bytes` bytes: sections with strings, numbers, arrays and nested
// objects, the shape of a large settings file.
[[nodiscard]] std::string settings_json(std::size_t bytes);

} // namespace pacely::bench
