#pragma once

#include <string>
#include <vector>

#include <ordwell/args_map.hpp>

// No GoogleTest here: the fuzz targets build their argument maps with it too.
namespace ordwell::test {

// An argument map with the aliases Config::startup gives `config` (cfg and c), which has parsed
// `args` after a program path.
inline ArgsMap command_line(std::vector<std::string> args = {}) {
    ArgsMap m;
    m.set_aliases(ArgsMap::AliasTable{{"config", {"cfg", "c"}}});
    args.insert(args.begin(), "prog");
    m.parse(args);
    return m;
}

} // namespace ordwell::test
