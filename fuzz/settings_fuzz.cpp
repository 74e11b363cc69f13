// A settings text through update_from_str onto a fixed document, then the override step with
// the options that follow the text (NUL-separated), then the reading of the settings record.
// Each step is checked against a second reading of its rules: Boost.JSON's own parser and a
// plain merge for the text, the typing rules for the overrides, the key table for the record.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "command_line.hpp"
#include "fuzz_support.hpp"
#include "overrides.hpp"
#include "settings/configuration.hpp"
#include "settings_reader.hpp"

namespace {

namespace json = boost::json;

// A name or value as the library's error texts show it; an empty one stays empty there.
std::string in_text(std::string_view text) {
    return text.empty() ? std::string() : ordwell::shown_name(text);
}

// Keys of every kind, so that merges and overrides meet each of them.
const json::value base = json::parse(
    R"({"a": [1], "b": {"x": 1, "y": "t"}, "n": 5, "f": 2.5, "s": "text", "z": null, "t": true,
        "delay": [3, 1], "out": "app.log"})");

// Boost 1.81's parse gives NaN for a zero with a large exponent (0e400) and an infinity beyond
// the double range; the settings reader must give zero for the first and refuse the second.
bool has_infinity(const json::value& v) {
    if (v.is_double())
        return std::isinf(v.get_double());
    if (const auto* a = v.if_array()) {
        for (const auto& item : *a)
            if (has_infinity(item))
                return true;
    }
    if (const auto* o = v.if_object()) {
        for (const auto& item : *o)
            if (has_infinity(item.value()))
                return true;
    }
    return false;
}

// Equal documents, a double of `want` allowed one unit in the last place off (Boost's own
// conversion is not always correctly rounded) and its NaN standing for zero.
bool same_document(const json::value& got, const json::value& want) {
    if (want.is_double() && got.is_double()) {
        const double w = std::isnan(want.get_double()) ? 0.0 : want.get_double();
        const double g = got.get_double();
        return g == w || std::nextafter(w, g) == g;
    }
    if (got.kind() != want.kind())
        return false;
    if (const auto* a = want.if_array()) {
        const auto& b = got.get_array();
        if (a->size() != b.size())
            return false;
        for (std::size_t i = 0; i < a->size(); ++i)
            if (!same_document(b[i], (*a)[i]))
                return false;
        return true;
    }
    if (const auto* o = want.if_object()) {
        const auto& b = got.get_object();
        if (o->size() != b.size())
            return false;
        for (const auto& item : *o) {
            const json::value* g = b.if_contains(item.key());
            if (g == nullptr || !same_document(*g, item.value()))
                return false;
        }
        return true;
    }
    return got == want;
}

// The merge rule, on copies: arrays append, objects merge, anything else replaces.
void merged_into(json::object& target, const json::object& source) {
    for (const auto& item : source) {
        json::value* have = target.if_contains(item.key());
        if (have == nullptr)
            target[item.key()] = item.value();
        else if (have->is_array() && item.value().is_array())
            for (const auto& element : item.value().get_array())
                have->as_array().push_back(element);
        else if (have->is_object() && item.value().is_object())
            merged_into(have->as_object(), item.value().get_object());
        else
            *have = item.value();
    }
}

void check_text_step(ordwell::Config& cfg, std::string_view text) {
    json::parse_options options;
    options.max_depth = 127;
    json::error_code ec;
    const json::value parsed = json::parse(text, ec, {}, options);
    const bool acceptable = !ec && parsed.is_object() && !has_infinity(parsed);

    const auto r = cfg.update_from_str(text, ordwell::TextData::Json);
    fuzz::check(cfg.value.is_object(), "the document stays an object");
    fuzz::check(r.has_value() == acceptable,
                "a text is taken exactly when it is one JSON object of finite numbers");
    if (!r) {
        fuzz::check(r.error().is<ordwell::JsonError>(), "a rejected text is a JsonError");
        fuzz::check(cfg.value == base, "a rejected text leaves the document untouched");
    } else {
        json::object want = base.get_object();
        merged_into(want, parsed.get_object());
        fuzz::check(same_document(cfg.value, want),
                    "the text's object is merged by the merge rule");
    }
    const json::value before = cfg.value;
    const auto yaml = cfg.update_from_str(text, ordwell::TextData::Yaml);
    fuzz::check(!yaml && yaml.error().text() == "Only JSON is supported" && cfg.value == before,
                "only JSON is read");
}

// A settings file is streamed through a buffer: any buffer size must take or refuse a text as
// the whole text does, and give the same document. A refusal may differ in its reason or place:
// Boost sees the parts of a cut string or literal before the fault that follows, so a string at
// the top may be refused as not an object before its bad UTF-8 is seen.
void check_streamed(std::string_view text) {
    namespace detail = ordwell::detail;
    const auto whole = detail::parse_settings(text, "s.json", detail::TopLevel::Object);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    fuzz::check(file != nullptr, "a scratch file can be made");
    // An empty input may come with no data pointer at all, which fwrite must not be given.
    fuzz::check(text.empty() || std::fwrite(text.data(), 1, text.size(), file.get()) == text.size(),
                "the scratch file takes the text");
    for (const std::size_t size : {std::size_t{1} + text.size() % 7, detail::read_buffer_size}) {
        std::rewind(file.get());
        const auto streamed =
            detail::read_settings(file.get(), "s.json", detail::TopLevel::Object, size);
        fuzz::check(streamed.has_value() == whole.has_value(),
                    "streamed or whole, a text is taken or refused alike");
        if (whole)
            fuzz::check(*streamed == *whole, "streamed or whole, the same document");
        else if (text.size() <= size)
            fuzz::check(streamed.error().text() == whole.error().text(),
                        "in one read, the same error at the same place");
    }
}

struct Override {
    std::string name;
    std::vector<std::string> values;
    std::vector<std::string> keys;
    std::string text;
};

// What the value at the end of the path becomes, or none when the override cannot be applied.
std::optional<json::value> expected_override(const json::object& doc, const Override& o) {
    if (o.keys.size() > 127)
        return std::nullopt;
    const json::object* level = &doc;
    for (std::size_t i = 0; i + 1 < o.keys.size(); ++i) {
        const json::value* v = level->if_contains(o.keys[i]);
        if (v == nullptr)
            return ordwell::detail::typed_value(o.text);
        if (!v->is_object())
            return std::nullopt;
        level = &v->get_object();
    }
    const json::value* last = level->if_contains(o.keys.back());
    if (last == nullptr)
        return ordwell::detail::typed_value(o.text);
    if (last->is_string())
        return json::value(json::string(o.text));
    if (last->is_number()) {
        json::value typed = ordwell::detail::typed_value(o.text);
        if (typed.is_string())
            return std::nullopt;
        return typed;
    }
    return std::nullopt;
}

const json::value* find_path(const json::object& doc, const std::vector<std::string>& keys) {
    const json::object* level = &doc;
    const json::value* v = nullptr;
    for (const auto& k : keys) {
        if (level == nullptr)
            return nullptr;
        v = level->if_contains(k);
        if (v == nullptr)
            return nullptr;
        level = v->if_object();
    }
    return v;
}

bool is_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void check_override_step(ordwell::Config& cfg, const std::vector<std::string>& args) {
    ordwell::ArgsMap map = ordwell::test::command_line(args);
    std::vector<Override> overrides;
    bool several_values = false;
    for (const auto& [name, values] : map.map()) {
        several_values = several_values || values.size() > 1;
        if (!name.empty() && values.size() <= 1)
            overrides.push_back({name, values, ordwell::detail::key_path(name),
                                 values.empty() ? "true" : values.front()});
    }
    std::set<std::string> allowed_errors;
    for (const auto& [name, values] : map.map())
        if (values.size() > 1)
            allowed_errors.insert("multiple values for key " + in_text(name));
    for (const auto& o : overrides) {
        allowed_errors.insert(in_text(o.text) + " is not a float");
        allowed_errors.insert(in_text(o.text) + " is an unrecognised type");
        allowed_errors.insert("key path of " + std::to_string(o.keys.size()) +
                              " segments is deeper than 127 levels");
        for (std::size_t i = 0; i + 1 < o.keys.size(); ++i)
            allowed_errors.insert(in_text(o.keys[i]) + " is not an object");
    }

    // An override's outcome is known when no other path is its prefix or extends it.
    std::vector<bool> alone(overrides.size(), true);
    for (std::size_t i = 0; i < overrides.size(); ++i)
        for (std::size_t j = 0; j < overrides.size(); ++j)
            if (i != j && (is_prefix(overrides[i].keys, overrides[j].keys) ||
                           is_prefix(overrides[j].keys, overrides[i].keys)))
                alone[i] = false;
    const json::object before = cfg.value.get_object();
    bool all_applicable = !several_values;
    for (std::size_t i = 0; i < overrides.size(); ++i)
        all_applicable = all_applicable && alone[i] && expected_override(before, overrides[i]);

    cfg.set_args_map(std::move(map));
    const auto r = cfg.update_from_args_map();
    fuzz::check(cfg.value.is_object(), "the document stays an object");
    if (several_values)
        fuzz::check(!r, "an option with several values fails the step");
    if (all_applicable)
        fuzz::check(r.has_value(), "overrides that all apply succeed");
    if (!r) {
        fuzz::check(r.error().is<ordwell::UnsupportedError>() &&
                        allowed_errors.contains(r.error().text()),
                    "a failed override names its key, value or segment");
        return;
    }
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const json::value* v = find_path(cfg.value.get_object(), overrides[i].keys);
        fuzz::check(v != nullptr && (v->is_string() || v->is_number()),
                    "every option sets its key path to a text or a number");
        if (alone[i])
            fuzz::check(*v == *expected_override(before, overrides[i]),
                        "an override is typed by its text and the value it replaces");
    }
}

std::optional<std::uint64_t> as_unsigned(const json::value& v) {
    if (v.is_uint64())
        return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0)
        return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// The record read from the document's seven path and pause keys; keys it reads beyond them
// are left out, so their rules stay with their own tests.
void check_record(const json::value& whole) {
    json::object obj;
    for (const std::string_view key :
         {"out", "out_path", "err", "err_path", "delay", "delay_min", "delay_max"})
        if (const json::value* v = whole.get_object().if_contains(key))
            obj[key] = *v;
    const json::value doc = obj;
    bool readable = true;
    for (const std::string_view key : {"out", "out_path", "err", "err_path"}) {
        const json::value* v = obj.if_contains(key);
        readable = readable && (v == nullptr || v->is_null() || v->is_string());
    }
    const json::value* delay = obj.if_contains("delay");
    if (delay != nullptr && !delay->is_null())
        readable = readable && delay->is_array() && delay->get_array().size() == 2 &&
                   as_unsigned(delay->get_array()[0]) && as_unsigned(delay->get_array()[1]);
    for (const std::string_view key : {"delay_min", "delay_max"}) {
        const json::value* v = obj.if_contains(key);
        readable = readable && (v == nullptr || as_unsigned(*v));
    }
    const auto record = json::try_value_to<pacely::PacelyConfig>(doc);
    fuzz::check(record.has_value() == readable, "the record reads exactly the documented forms");
    if (!readable)
        fuzz::check(!json::try_value_to<pacely::PacelyConfig>(whole),
                    "a wrong form fails the whole record");
    if (!record)
        return;
    const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
        const json::value* v = obj.if_contains(key);
        if (v == nullptr || v->is_null())
            return std::nullopt;
        return std::string(v->get_string());
    };
    fuzz::check(record->out == text_of("out") && record->err == text_of("err"),
                "out and err as written");
    const auto bound = [&](std::string_view key) {
        const json::value* v = obj.if_contains(key);
        return v == nullptr ? std::uint64_t{0} : *as_unsigned(*v);
    };
    fuzz::check(record->delay_min == bound("delay_min") && record->delay_max == bound("delay_max"),
                "the bounds as written, 0 when missing");
    if (record->delay) {
        const auto sorted = record->validate_and_sort_delay();
        fuzz::check(sorted && sorted->first <= sorted->second &&
                        std::min(record->delay->first, record->delay->second) == sorted->first &&
                        std::max(record->delay->first, record->delay->second) == sorted->second,
                    "the pair comes out smaller first");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    std::vector<std::string> args;
    if (nul != std::string_view::npos)
        for (const auto part : fuzz::split(input.substr(nul + 1), '\0'))
            args.emplace_back(part);

    ordwell::Config cfg;
    cfg.value = base;
    check_text_step(cfg, text);
    check_streamed(text);
    check_override_step(cfg, args);
    check_record(cfg.value);
    return 0;
}
