// Prints the settings document that Config::run reads from this process's own command line,
// top-level keys sorted, or ends the way Config::run ends. The run cases drive it.
#include <ordwell/config.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

namespace {

struct Probe {
    boost::json::object document;
};

boost::system::result<Probe> tag_invoke(boost::json::try_value_to_tag<Probe>,
                                        const boost::json::value& v) {
    const boost::json::object& obj = v.as_object();
    if (const auto* count = obj.if_contains("count");
        count != nullptr && !count->is_uint64() && !(count->is_int64() && count->get_int64() >= 0))
        return ordwell::reading_error("count: expected an unsigned integer, found " +
                                      ordwell::describe(*count));
    return Probe{obj};
}

} // namespace

int main() {
    const Probe probe = ordwell::Config::run<Probe>();
    std::vector<std::string> keys;
    for (const auto& kv : probe.document)
        keys.emplace_back(kv.key());
    std::sort(keys.begin(), keys.end());
    std::string out = "{";
    for (const auto& key : keys) {
        if (out.size() > 1)
            out += ',';
        out += boost::json::serialize(boost::json::value(key)) + ':' +
               boost::json::serialize(probe.document.at(key));
    }
    out += "}\n";
    std::cout << out << std::flush;
}
