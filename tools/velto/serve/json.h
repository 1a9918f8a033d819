// Strict JSON for the service's requests and events: a reader into a small
// tree, bounded in depth, and the writing of strings. A request's text is
// spoken, so strings must be valid UTF-8 and may not hold U+0000.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto_cli::json {

enum class value_kind { null, boolean, number, string, array, object };

struct member;

struct value {
    value_kind kind = value_kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<value> items;     // of an array
    std::vector<member> members;  // of an object, in order, names unique

    // The member named name of an object, or null (also for a non-object).
    const value *find(std::string_view name) const;
    bool is(value_kind k) const { return kind == k; }
};

struct member {
    std::string name;
    value item;
};

constexpr int MAX_DEPTH = 32;

// Reads text as one JSON value with nothing but whitespace after it. None
// with error set ("at byte 12: expected ':'") when it is not.
std::optional<value> parse(std::string_view text, std::string &error);

// text as a JSON string, quotes included; bytes that are not UTF-8 become
// U+FFFD so the result is always valid JSON.
std::string quote(std::string_view text);

// Members written one after another into an object: {"a": 1, "b": "x"}.
class object_writer {
public:
    object_writer &raw(std::string_view name, std::string_view json);
    object_writer &string(std::string_view name, std::string_view text) { return raw(name, quote(text)); }
    object_writer &number(std::string_view name, double n);
    object_writer &integer(std::string_view name, long long n) { return raw(name, std::to_string(n)); }
    object_writer &boolean(std::string_view name, bool b) { return raw(name, b ? "true" : "false"); }
    std::string done() const { return out_ + "}"; }

private:
    std::string out_ = "{";
};

// Elements written into an array.
std::string array_of(const std::vector<std::string> &json_elements);

}  // namespace velto_cli::json
