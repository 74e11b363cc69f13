#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/line_sink.hpp"
#include "output/target_base.hpp"

namespace pacely {

// How a file sink's file is rotated, the ways logrotate does it.
enum class RotateScheme { Rename, CopyTruncate, Create };

struct RotatePolicy {
    // When: after the line that makes the file hold this many bytes or lines, or that comes this
    // long after the last rotation. One of the three.
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> lines;
    std::optional<std::uint64_t> every_ms;
    RotateScheme scheme = RotateScheme::Rename;
    // PATH.1 to PATH.keep are kept; the oldest goes. At least 1.
    std::uint64_t keep = 5;
    // rename: how long there is no PATH, the lines due then waiting; copytruncate: how long after
    // the copy began PATH is cut, the lines written meanwhile lost to a reader of PATH.1.
    std::uint64_t gap_ms = 0;
};

// One rotation: after how many lines the sink had written, and under copytruncate the numbers
// (from 1) of the lines written between the copy and the cut, which PATH.1 lacks.
struct Rotation {
    std::uint64_t after_line = 0;
    std::uint64_t lost_first = 0;
    std::uint64_t lost_last = 0;
    friend bool operator==(const Rotation&, const Rotation&) = default;
};

// What a file sink does to files and time; tests put fakes in its place.
class FileShelf {
public:
    virtual ~FileShelf() = default;
    // Opens `path` for adding at its end, made when missing, closing the one open before.
    [[nodiscard]] virtual boost::system::error_code open(const std::filesystem::path& path) = 0;
    // Adds `bytes` whole to the open file, or fails leaving the file with the first `kept` of
    // them, whole lines only.
    [[nodiscard]] virtual boost::system::error_code append(std::string_view bytes,
                                                           std::size_t& kept) = 0;
    // Cuts the open file to no bytes.
    [[nodiscard]] virtual boost::system::error_code truncate() = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool exists(const std::filesystem::path& path) = 0;
    // Replaces `to` if it exists.
    [[nodiscard]] virtual boost::system::error_code rename(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) = 0;
    [[nodiscard]] virtual boost::system::error_code remove(const std::filesystem::path& path) = 0;
    [[nodiscard]] virtual boost::system::error_code copy(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_until(std::chrono::steady_clock::time_point when) = 0;
};

// The files of this machine and its steady clock.
[[nodiscard]] std::unique_ptr<FileShelf> system_shelf();

// Lines added to the end of a file (made when missing), each whole in one write, and with a policy
// the file rotated between two lines. A line that can't be written whole is not written at all,
// and fails naming the file.
class FileSink final : public TargetSink {
public:
    // Opens the file; fails with the OS's error.
    [[nodiscard]] static boost::system::result<std::unique_ptr<FileSink>>
    open(std::filesystem::path path, std::optional<RotatePolicy> policy,
         std::unique_ptr<FileShelf> shelf);

    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    // Whole lines in as few writes as the rotation allows: one, or one each side of each
    // rotation the lines reach.
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override;
    [[nodiscard]] std::string_view name() const noexcept override { return name_; }

    // A rotation's gap ends on its time, whether a line comes then or not: PATH is cut, or made
    // anew after a rename, as the rotating tool or the writer would.
    [[nodiscard]] bool has_deadlines() const noexcept override {
        return policy_ && policy_->gap_ms > 0;
    }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
    due_at() const noexcept override;
    [[nodiscard]] boost::system::error_code tick() override;
    // Ends a rotation still in its gap once the gap is over: PATH cut, or made anew after a rename.
    [[nodiscard]] boost::system::error_code finish() override;
    // The lines and bytes written and each rotation, with the lines a copytruncate gap lost.
    [[nodiscard]] std::string stats_json() const override;

    [[nodiscard]] const std::vector<Rotation>& rotations() const noexcept { return rotations_; }
    [[nodiscard]] std::uint64_t lines() const noexcept { return lines_; }

private:
    FileSink(std::filesystem::path path, std::optional<RotatePolicy> policy,
             std::unique_ptr<FileShelf> shelf);
    [[nodiscard]] boost::system::error_code write(std::string_view bytes, std::uint64_t lines);
    // write() once before_write() has run: adds the bytes, then rotates when that is due.
    [[nodiscard]] boost::system::error_code append(std::string_view bytes, std::uint64_t lines);
    void counted(std::size_t bytes, std::uint64_t lines) noexcept;
    [[nodiscard]] boost::system::error_code before_write();
    // How many bytes from the front of `lines` go before the next rotation: up to the end of the
    // line that reaches the rotation's size or count, else all of them.
    [[nodiscard]] std::size_t before_rotation(std::string_view lines) const noexcept;
    [[nodiscard]] boost::system::error_code rotate();
    [[nodiscard]] std::filesystem::path numbered(std::uint64_t n) const;

    std::filesystem::path path_;
    std::string name_;
    std::optional<RotatePolicy> policy_;
    std::unique_ptr<FileShelf> shelf_;
    std::string line_;
    // Lines written in all, and bytes and lines in the current file.
    std::uint64_t lines_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t file_bytes_ = 0;
    std::uint64_t file_lines_ = 0;
    std::chrono::steady_clock::time_point rotated_at_;
    // A rename rotation's new file, made once its gap has passed.
    std::optional<std::chrono::steady_clock::time_point> create_at_;
    // A copytruncate rotation's cut, made once its gap has passed.
    std::optional<std::chrono::steady_clock::time_point> cut_at_;
    // A rotation's step that failed while the replay waited, said at its next write.
    boost::system::error_code failed_;
    std::vector<Rotation> rotations_;
};

} // namespace pacely
