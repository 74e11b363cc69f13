#include "output/target_sink.hpp"

#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

namespace pacely {
namespace {

// A network sink as a target: its counters go to the stats file.
class NetworkTarget final : public TargetSink {
public:
    NetworkTarget(std::string to, std::unique_ptr<NetworkSink> sink)
        : to_(std::move(to)), sink_(std::move(sink)) {}

    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override {
        return sink_->write_line(prefix, text);
    }
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override {
        return sink_->write_chunk(bytes);
    }
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override {
        return sink_->write_lines(lines);
    }
    [[nodiscard]] boost::system::error_code flush() override { return sink_->flush(); }
    [[nodiscard]] bool has_deadlines() const noexcept override { return sink_->has_deadlines(); }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
    due_at() const noexcept override {
        return sink_->due_at();
    }
    [[nodiscard]] boost::system::error_code tick() override { return sink_->tick(); }
    [[nodiscard]] std::string_view name() const noexcept override { return sink_->name(); }
    [[nodiscard]] boost::system::error_code finish() override { return sink_->finish(); }
    [[nodiscard]] std::string reason() const override { return sink_->reason(); }
    void stop_waits_on(std::stop_token stop) noexcept override {
        sink_->stop_waits_on(std::move(stop));
    }

    [[nodiscard]] std::string stats_json() const override {
        const SinkCounters& c = sink_->counters();
        std::string text = "{\"to\": ";
        text += boost::json::serialize(boost::json::string(to_));
        const std::pair<const char*, std::uint64_t> counts[] = {
            {"lines", c.lines_sent},        {"bytes", c.bytes_sent},
            {"lost_lines", c.lines_lost},   {"reconnects", c.reconnects},
            {"send_errors", c.send_errors}, {"truncated", c.truncated}};
        for (const auto& [key, n] : counts) {
            text += ", \"";
            text += key;
            text += "\": ";
            text += std::to_string(n);
        }
        text += ", \"http_statuses\": {";
        bool first = true;
        for (const auto& [status, n] : c.statuses) {
            text += first ? "\"" : ", \"";
            first = false;
            text += std::to_string(status);
            text += "\": ";
            text += std::to_string(n);
        }
        text += "}}";
        return text;
    }

private:
    std::string to_;
    std::unique_ptr<NetworkSink> sink_;
};

} // namespace

boost::system::result<std::unique_ptr<TargetSink>, std::string>
open_target(const std::string& to, const Target& target, const TargetOptions& options) {
    if (target.kind == TargetKind::File) {
        auto sink =
            FileSink::open(ordwell::path_from_utf8(target.path), options.rotate, system_shelf());
        if (!sink)
            return to + ": " + ordwell::os_error_text(sink.error());
        return std::unique_ptr<TargetSink>(std::move(*sink));
    }
    auto sink = open_network_sink(to, target, options.network);
    if (!sink)
        return to + ": " + sink.error();
    return std::unique_ptr<TargetSink>(std::make_unique<NetworkTarget>(to, std::move(*sink)));
}

} // namespace pacely
