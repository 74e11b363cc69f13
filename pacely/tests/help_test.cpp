#include "settings/help.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

struct RequestCase {
    std::vector<std::string> args;
    std::optional<InfoRequest> request;
};

const RequestCase request_cases[] = {
    {{"pacely"}, std::nullopt},
    {{"pacely", "--out", "a.log"}, std::nullopt},
    {{"pacely", "--help"}, InfoRequest::Help},
    {{"pacely", "-h"}, InfoRequest::Help},
    {{"pacely", "--version"}, InfoRequest::Version},
    {{"pacely", "-V"}, InfoRequest::Version},
    // Anywhere, even after a broken setting or as what looks like a value.
    {{"pacely", "-c", "missing.json", "--speed", "0", "-h"}, InfoRequest::Help},
    {{"pacely", "--out", "-V"}, InfoRequest::Version},
    {{"pacely", "--version", "--help"}, InfoRequest::Help},
    {{"pacely", "-V", "-h"}, InfoRequest::Help},
    // Names are exact: a bare word, another case or a key path is not a request.
    {{"pacely", "help", "version"}, std::nullopt},
    {{"pacely", "-H", "-v", "--Help"}, std::nullopt},
    {{"pacely", "--help.x", "1", "--version=1"}, std::nullopt},
};

TEST(InfoRequest, HelpWinsOverVersion) {
    for (const auto& c : request_cases) {
        ordwell::ArgsMap args;
        args.parse(c.args);
        EXPECT_EQ(info_request(args), c.request) << c.args.back();
    }
}

TEST(HelpText, CoversEverySettingWithLfLineEnds) {
    const std::string text = help_text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string_view name :
         {"--config", "--out ", "--err ", "--out_path", "--err_path", "--delay_min", "--delay_max",
          "delay ", "--seed", "--speed", "--exit_status", "--cast ", "--print_config", "--help", "--version",
          "TIME,MESSAGE", "Exit status:", "Example:"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_LE(end - start, 80U) << text.substr(start, end - start);
        start = end + 1;
    }
}

TEST(VersionLine, NamesTheProgramAndItsVersion) {
    const std::string line = version_line();
    ASSERT_TRUE(line.starts_with("pacely ")) << line;
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_GT(line.size(), std::string_view("pacely \n").size());
}

} // namespace
} // namespace pacely
