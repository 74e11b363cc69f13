// ArgsMap::parse over the arguments cut from the input at NUL bytes, checked against a second
// reading of its rules: an option keeps the values after its last occurrence, aliases are
// followed one step, and a second parse appends bare values but replaces options.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ordwell/args_map.hpp>

#include "fuzz_support.hpp"

namespace {

using Expected = std::map<std::string, std::vector<std::string>>;

// `c` is both an alias of `config` and a canonical name of its own alias `x`: `-x` must land on
// `c`, not go on to `config`.
const std::map<std::string, std::string> alias_of = {
    {"cfg", "config"}, {"c", "config"}, {"x", "c"}};

std::optional<std::string> option_name(std::string_view arg) {
    if (arg.empty() || arg[0] != '-')
        return std::nullopt;
    std::string name(arg.substr(arg.size() > 1 && arg[1] == '-' ? 2 : 1));
    if (const auto it = alias_of.find(name); it != alias_of.end())
        return it->second;
    return name;
}

std::vector<std::string> values_from(const std::vector<std::string>& args, std::size_t i) {
    std::vector<std::string> values;
    for (; i < args.size() && !option_name(args[i]); ++i)
        values.push_back(args[i]);
    return values;
}

Expected expected_map(const std::vector<std::string>& args) {
    std::map<std::string, std::size_t> last;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (auto name = option_name(args[i]))
            last[*name] = i;
    Expected expected;
    expected[""] = values_from(args, 1);
    for (const auto& [name, at] : last)
        expected[name] = values_from(args, at + 1);
    return expected;
}

bool same(const ordwell::ArgsMap::Map& got, const Expected& want) {
    if (got.size() != want.size())
        return false;
    for (const auto& [name, values] : want) {
        const auto it = got.find(name);
        if (it == got.end() || it->second != values)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"pacely"};
    if (size > 0)
        for (const auto part : fuzz::split(fuzz::as_text(data, size), '\0'))
            args.emplace_back(part);

    ordwell::ArgsMap map;
    map.set_aliases(ordwell::ArgsMap::AliasTable{{"config", {"cfg", "c"}}, {"c", {"x"}}});
    map.parse(args);
    Expected want = expected_map(args);
    fuzz::check(map.map().contains(""), "the empty name is always present");
    fuzz::check(same(map.map(), want), "each option holds the values after its last occurrence");

    // Parsed again: options are replaced by the same values; bare values gathered before any
    // "-" or "--" are appended to the earlier ones.
    map.parse(args);
    bool empty_name_given = false;
    for (std::size_t i = 1; i < args.size(); ++i)
        empty_name_given = empty_name_given || option_name(args[i]) == std::string();
    if (!empty_name_given) {
        auto& bare = want[""];
        const std::vector<std::string> once = bare;
        bare.insert(bare.end(), once.begin(), once.end());
    }
    fuzz::check(same(map.map(), want), "a second parse appends bare values, replaces options");
    return 0;
}
