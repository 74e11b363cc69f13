#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <ordwell/args_map.hpp>

#include "command_line.hpp"

namespace ordwell::test {

// Settings texts nested `depth` deep, an object counting as one level.
inline std::string nested_arrays(std::size_t depth) {
    return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

inline std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i)
        text += "{\"k\":";
    text += "{}";
    text += std::string(depth - 1, '}');
    return text;
}

// Whether `r` went as `outcome` says: a JSON text starting with '{' is the document `document`
// must then hold; any other text is the exact text of r's error.
template <class Result>
::testing::AssertionResult document_or_error(const Result& r, const boost::json::value& document,
                                             std::string_view outcome) {
    if (outcome.starts_with('{')) {
        if (!r)
            return ::testing::AssertionFailure() << "failed: " << r.error().text();
        if (document != boost::json::parse(outcome))
            return ::testing::AssertionFailure() << "document " << document;
        return ::testing::AssertionSuccess();
    }
    if (r)
        return ::testing::AssertionFailure() << "succeeded, expected " << outcome;
    if (r.error().text() != outcome)
        return ::testing::AssertionFailure() << "error " << r.error().text();
    return ::testing::AssertionSuccess();
}

} // namespace ordwell::test
