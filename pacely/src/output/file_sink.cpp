#include "output/file_sink.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "platform/append_file.hpp"
#include "platform/files.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;

boost::system::error_code from_std(const std::error_code& ec) {
    return {ec.value(), boost::system::system_category()};
}

class SystemShelf final : public FileShelf {
public:
    boost::system::error_code open(const fs::path& path) override {
        file_.reset();
        auto file = platform::AppendFile::open(path);
        if (!file)
            return file.error();
        file_.emplace(std::move(*file));
        return {};
    }
    boost::system::error_code append(std::string_view bytes, std::size_t& kept) override {
        return file_->append(bytes, kept);
    }
    boost::system::error_code truncate() override { return file_->truncate(); }
    void close() override { file_.reset(); }
    bool exists(const fs::path& path) override {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }
    boost::system::error_code rename(const fs::path& from, const fs::path& to) override {
        std::error_code ec;
        fs::rename(from, to, ec);
        return from_std(ec);
    }
    boost::system::error_code remove(const fs::path& path) override {
        std::error_code ec;
        fs::remove(path, ec);
        return from_std(ec);
    }
    boost::system::error_code copy(const fs::path& from, const fs::path& to) override {
        return platform::copy_to_fresh_file(from, to);
    }
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep_until(std::chrono::steady_clock::time_point when) override {
        // A sleep on a steady clock is not tried again when it ends a little early, as it does
        // on Windows' coarse one; a gap that ended early would leave its cut undone.
        while (std::chrono::steady_clock::now() < when)
            std::this_thread::sleep_until(when);
    }

private:
    std::optional<platform::AppendFile> file_;
};

} // namespace

std::unique_ptr<FileShelf> system_shelf() {
    return std::make_unique<SystemShelf>();
}

FileSink::FileSink(fs::path path, std::optional<RotatePolicy> policy,
                   std::unique_ptr<FileShelf> shelf)
    : path_(std::move(path)), name_(ordwell::shown_name(ordwell::utf8_from_path(path_))),
      policy_(std::move(policy)), shelf_(std::move(shelf)), rotated_at_(shelf_->now()) {}

boost::system::result<std::unique_ptr<FileSink>> FileSink::open(fs::path path,
                                                                std::optional<RotatePolicy> policy,
                                                                std::unique_ptr<FileShelf> shelf) {
    std::unique_ptr<FileSink> sink(
        new FileSink(std::move(path), std::move(policy), std::move(shelf)));
    if (const auto ec = sink->shelf_->open(sink->path_))
        return ec;
    return sink;
}

fs::path FileSink::numbered(std::uint64_t n) const {
    // Appended piece by piece: GCC 12 warns falsely on `"." + string` here.
    fs::path p = path_;
    p += ".";
    p += std::to_string(n);
    return p;
}

boost::system::error_code FileSink::write_line(std::string_view prefix, std::string_view text) {
    line_.assign(prefix);
    line_.append(text);
    line_.push_back('\n');
    return write(line_, 1);
}

boost::system::error_code FileSink::write_chunk(std::string_view bytes) {
    std::uint64_t lines = 0;
    for (const char c : bytes)
        lines += c == '\n' ? 1 : 0;
    return write(bytes, lines);
}

boost::system::error_code FileSink::write_lines(std::string_view lines) {
    while (!lines.empty()) {
        // A cut or a new file that is due comes first, so the piece counts in the file it goes to.
        if (const auto ec = before_write())
            return ec;
        const std::string_view piece = lines.substr(0, before_rotation(lines));
        if (const auto ec = append(piece, count_lines(piece)))
            return ec;
        lines.remove_prefix(piece.size());
    }
    return {};
}

std::size_t FileSink::before_rotation(std::string_view lines) const noexcept {
    // Nothing rotates while a copytruncate cut is pending; every_ms is looked at after each write.
    if (!policy_ || cut_at_)
        return lines.size();
    std::size_t end = lines.size();
    if (policy_->bytes) {
        // The line that holds the byte making the size ends the piece.
        const std::uint64_t left =
            *policy_->bytes > file_bytes_ ? *policy_->bytes - file_bytes_ : 1;
        if (left <= lines.size())
            if (const std::size_t lf = lines.find('\n', static_cast<std::size_t>(left - 1));
                lf != std::string_view::npos)
                end = lf + 1;
    }
    if (policy_->lines) {
        std::uint64_t left = *policy_->lines > file_lines_ ? *policy_->lines - file_lines_ : 1;
        for (std::size_t at = 0; at < end; ++at)
            if (lines[at] == '\n' && --left == 0) {
                end = at + 1;
                break;
            }
    }
    return end;
}

boost::system::error_code FileSink::before_write() {
    if (failed_)
        return failed_;
    if (create_at_) {
        // The lines due while there is no file wait for it, as a writer that reopens late does.
        if (shelf_->now() < *create_at_)
            shelf_->sleep_until(*create_at_);
        create_at_.reset();
        if (const auto ec = shelf_->open(path_))
            return ec;
    }
    if (cut_at_ && shelf_->now() >= *cut_at_) {
        cut_at_.reset();
        if (const auto ec = shelf_->truncate())
            return ec;
        // What the gap's lines added went with the cut; the file counts afresh from here.
        file_bytes_ = 0;
        file_lines_ = 0;
        Rotation& last = rotations_.back();
        if (lines_ > last.after_line) {
            last.lost_first = last.after_line + 1;
            last.lost_last = lines_;
        }
    }
    return {};
}

boost::system::error_code FileSink::write(std::string_view bytes, std::uint64_t lines) {
    if (const auto ec = before_write())
        return ec;
    return append(bytes, lines);
}

boost::system::error_code FileSink::append(std::string_view bytes, std::uint64_t lines) {
    std::size_t kept = 0;
    if (const auto ec = shelf_->append(bytes, kept)) {
        // The whole lines of a block that went in before the failure are in the file.
        const std::string_view in_file = bytes.substr(0, kept);
        counted(in_file.size(), count_lines(in_file));
        return ec;
    }
    counted(bytes.size(), lines);
    if (!policy_ || cut_at_)
        return {};
    const RotatePolicy& p = *policy_;
    const bool due =
        (p.bytes && file_bytes_ >= *p.bytes) || (p.lines && file_lines_ >= *p.lines) ||
        (p.every_ms && shelf_->now() - rotated_at_ >= std::chrono::milliseconds(*p.every_ms));
    return due ? rotate() : boost::system::error_code{};
}

void FileSink::counted(std::size_t bytes, std::uint64_t lines) noexcept {
    lines_ += lines;
    bytes_ += bytes;
    file_bytes_ += bytes;
    file_lines_ += lines;
}

boost::system::error_code FileSink::rotate() {
    const RotatePolicy& p = *policy_;
    // PATH.keep goes; each PATH.n moves up one, the ones pacely did not write too.
    if (shelf_->exists(numbered(p.keep)))
        if (const auto ec = shelf_->remove(numbered(p.keep)))
            return ec;
    for (std::uint64_t n = p.keep; n-- > 1;)
        if (shelf_->exists(numbered(n)))
            if (const auto ec = shelf_->rename(numbered(n), numbered(n + 1)))
                return ec;
    const auto began = shelf_->now();
    rotations_.push_back(Rotation{lines_, 0, 0});
    switch (p.scheme) {
    case RotateScheme::Rename:
    case RotateScheme::Create:
        shelf_->close();
        if (const auto ec = shelf_->rename(path_, numbered(1)))
            return ec;
        if (p.scheme == RotateScheme::Create || p.gap_ms == 0) {
            if (const auto ec = shelf_->open(path_))
                return ec;
        } else {
            create_at_ = began + std::chrono::milliseconds(p.gap_ms);
        }
        break;
    case RotateScheme::CopyTruncate:
        if (const auto ec = shelf_->copy(path_, numbered(1)))
            return ec;
        cut_at_ = began + std::chrono::milliseconds(p.gap_ms);
        if (p.gap_ms == 0)
            if (const auto ec = before_write())
                return ec;
        break;
    }
    rotated_at_ = began;
    file_bytes_ = 0;
    file_lines_ = 0;
    return {};
}

std::string FileSink::stats_json() const {
    const boost::json::string to("file:" + ordwell::utf8_from_path(path_));
    std::string text = "{\"to\": " + boost::json::serialize(to) +
                       ", \"lines\": " + std::to_string(lines_) +
                       ", \"bytes\": " + std::to_string(bytes_) + ", \"rotations\": [";
    for (std::size_t i = 0; i < rotations_.size(); ++i) {
        const Rotation& r = rotations_[i];
        text += i == 0 ? "" : ", ";
        text += "{\"after_line\": ";
        text += std::to_string(r.after_line);
        text += ", \"lost_lines\": ";
        if (r.lost_first == 0) {
            text += "null";
        } else {
            text += '[';
            text += std::to_string(r.lost_first);
            text += ", ";
            text += std::to_string(r.lost_last);
            text += ']';
        }
        text += "}";
    }
    return text + "]}";
}

std::optional<std::chrono::steady_clock::time_point> FileSink::due_at() const noexcept {
    return cut_at_ ? cut_at_ : create_at_;
}

boost::system::error_code FileSink::tick() {
    const auto gap_over = due_at();
    if (!gap_over || shelf_->now() < *gap_over)
        return {};
    // The wait that woke the sink can't end the run: the failure stays for the next write.
    failed_ = before_write();
    return failed_;
}

boost::system::error_code FileSink::finish() {
    if (failed_ || (!cut_at_ && !create_at_))
        return failed_;
    // The rotating tool cuts the file, or the writer makes the new one, when its gap is over,
    // whether lines still come or not.
    const auto gap_over = cut_at_ ? *cut_at_ : *create_at_;
    if (shelf_->now() < gap_over)
        shelf_->sleep_until(gap_over);
    return before_write();
}

} // namespace pacely
