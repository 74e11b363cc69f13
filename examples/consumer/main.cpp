// greeter --name Ada --times 2 --loud yes, or the same keys in a file named by -c.
#include <cstdint>
#include <iostream>
#include <string>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

struct GreeterConfig {
    std::string name = "world";
    std::uint64_t times = 1;
    bool loud = false;
};

// Config::run reads the record with boost::json::try_value_to, which finds this by ADL.
boost::system::result<GreeterConfig> tag_invoke(boost::json::try_value_to_tag<GreeterConfig>,
                                                const boost::json::value& v) {
    GreeterConfig cfg;
    const boost::json::object& obj = v.as_object(); // the document is always an object
    if (const auto* name = obj.if_contains("name")) {
        if (!name->is_string())
            return ordwell::reading_error("name: expected a string, found " +
                                          ordwell::describe(*name));
        cfg.name = name->get_string();
    }
    if (const auto* times = obj.if_contains("times")) {
        if (!times->is_int64() || times->get_int64() < 0)
            return ordwell::reading_error("times: expected an unsigned integer, found " +
                                          ordwell::describe(*times));
        cfg.times = static_cast<std::uint64_t>(times->get_int64());
    }
    if (const auto* loud = obj.if_contains("loud")) {
        auto b = ordwell::SerBoolVisitor::read(*loud, "loud");
        if (!b)
            return b.error();
        cfg.loud = *b;
    }
    return cfg;
}

int main() {
    const auto cfg = ordwell::Config::run<GreeterConfig>();
    // A name that holds a line break or a terminal's control bytes is greeted in its quoted form.
    for (std::uint64_t i = 0; i < cfg.times; ++i)
        std::cout << (cfg.loud ? "HELLO, " : "Hello, ") << ordwell::shown_name(cfg.name)
                  << (cfg.loud ? "!\n" : "\n");
}
