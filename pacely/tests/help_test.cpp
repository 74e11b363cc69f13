/*
 * Holds the help text, the settings reader and the JSON list of settings to each other, so a
 * setting added in one place and forgotten in another fails a test. listed_settings reads the
 * list; one test looks for each name in the help, another feeds each name a value of the wrong
 * type and expects an error that names it. Other tests cover the requests for help and version,
 * the layout of the help and the choices it spells out.
 */
#include "settings/help.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <ordwell/record_reading.hpp>

#include "settings/configuration.hpp"

namespace pacely {
namespace {

struct RequestCase {
    // The whole command line, program name first, as ArgsMap::parse is given it.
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

// Every name pacely/settings.json lists, the entries' further names included, and whether it has
// a command-line form.
struct ListedSetting {
    std::string name;
    bool file_only;
};

std::vector<ListedSetting> listed_settings() {
    std::ifstream file(PACELY_SETTINGS_LIST);
    // A file that cannot be opened gives empty text, which the parser rejects with an exception,
    // so a wrong path fails the test.
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const boost::json::value list = boost::json::parse(text);
    std::vector<ListedSetting> names;
    for (const auto& entry : list.at("settings").as_array()) {
        const auto& fields = entry.as_object();
        // An entry without the field counts as one that also has a command-line form.
        const bool file_only = fields.contains("file_only") && fields.at("file_only").as_bool();
        names.push_back({std::string(fields.at("name").as_string()), file_only});
        // Further names share the file_only flag of their entry.
        if (const auto* also = fields.if_contains("also"))
            for (const auto& name : also->as_array())
                names.push_back({std::string(name.as_string()), file_only});
    }
    return names;
}

TEST(SettingsList, ListsSettingsThatHelpShows) {
    const auto names = listed_settings();
    // Without this, a list that came out empty would let the loop below pass with nothing checked.
    ASSERT_GT(names.size(), 10U) << PACELY_SETTINGS_LIST;
    const std::string text = help_text();
    for (const auto& s : names) {
        // The space at the end keeps a name from being found as the start of a longer one. A
        // file-only setting is looked for without dashes, as it has no option.
        const std::string shown = s.file_only ? s.name + " " : "--" + s.name + " ";
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
}

// The names of the list that are not keys of the settings record: the settings file's own name
// and the requests that print instead of running.
const std::set<std::string, std::less<>> not_in_the_record = {"config", "help", "version",
                                                              "print_config"};

TEST(SettingsList, EachSettingIsReadAndAWrongValueNamesIt) {
    for (const auto& s : listed_settings()) {
        if (not_in_the_record.contains(s.name))
            continue;
        // An object is the right form for none of them; `a.b` names the key b inside a.
        boost::json::value document = boost::json::object{};
        // Walks down the dotted name, making an object for each part but the last. For pause.dist,
        // at ends on the object under "pause" and path on "dist"; a name without a dot skips the
        // loop.
        boost::json::object* at = &document.as_object();
        std::string_view path = s.name;
        for (auto dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
            at = &(*at)[path.substr(0, dot)].emplace_object();
            path.remove_prefix(dot + 1);
        }
        (*at)[path] = boost::json::object{};
        // A pause's parameters are read once its distribution is known.
        if (s.name.starts_with("pause.") && s.name != "pause.dist")
            (*at)["dist"] = "constant";
        // The error text is kept outside the result, so one left by an earlier setting must not be
        // taken for this one's.
        ordwell::clear_reading_error();
        const auto record = boost::json::try_value_to<PacelyConfig>(document);
        ASSERT_FALSE(record) << s.name << " is not read from the settings document";
        const std::string error = ordwell::reading_error_text(record.error());
        // The character after the name is checked too, so an error about a longer name with the
        // same start does not count.
        EXPECT_TRUE(error.starts_with(s.name + ":") || error.starts_with(s.name + " "))
            << s.name << ": " << error;
    }
    // print_config is not part of the record, so its own reader is tested for the same kind of
    // error.
    const boost::json::value asks = boost::json::object{{"print_config", boost::json::object{}}};
    const auto wanted = wants_print_config(asks);
    ASSERT_FALSE(wanted);
    EXPECT_TRUE(ordwell::reading_error_text(wanted.error()).starts_with("print_config:"))
        << ordwell::reading_error_text(wanted.error());
}

TEST(HelpText, CoversTheScriptAndStatusesWithLfLineEnds) {
    const std::string text = help_text();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string_view part :
         {"--help", "--version", "TIME,MESSAGE", "Exit status:", "Example:"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // The length leaves out the newline, so a line may fill all 80 columns.
        EXPECT_LE(end - start, 80U) << text.substr(start, end - start);
        start = end + 1;
    }
}

TEST(VersionLine, NamesTheProgramAndItsVersion) {
    const std::string line = version_line();
    ASSERT_TRUE(line.starts_with("pacely ")) << line;
    EXPECT_TRUE(line.ends_with("\n"));
    // The first newline is also the last character, so the output is a single line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Fails when nothing stands between the program name and the newline.
    EXPECT_GT(line.size(), std::string_view("pacely \n").size());
}

TEST(HelpText, EachChoiceSettingNamesEveryChoiceItsReaderTakes) {
    const std::string help = help_text();
    for (const auto& [setting, names] : choice_settings()) {
        // The two spaces in front and the one behind find the option's own entry, not a mention of
        // it in another option's text.
        const auto at = help.find("  --" + std::string(setting) + " ");
        ASSERT_NE(at, std::string::npos) << setting;
        // The setting's own text runs up to the next option.
        const auto end = help.find("\n  --", at + 1);
        const std::string text = help.substr(at, end - at);
        for (const auto name : names)
            EXPECT_NE(text.find(name), std::string::npos) << setting << ": " << name;
    }
}

} // namespace
} // namespace pacely
