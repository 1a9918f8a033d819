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

enum class Kind { null, boolean, number, string, array, object };

struct Value {
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> items;                            // of an array
    std::vector<std::pair<std::string, Value>> members;  // of an object, in order, names unique

    // The member named name of an object, or null (also for a non-object).
    const Value *find(std::string_view name) const;
    bool is(Kind k) const { return kind == k; }
};

constexpr int MAX_DEPTH = 32;

// Reads text as one JSON value with nothing but whitespace after it. None
// with error set ("at byte 12: expected ':'") when it is not.
std::optional<Value> parse(std::string_view text, std::string &error);

// text as a JSON string, quotes included; bytes that are not UTF-8 become
// U+FFFD so the result is always valid JSON.
std::string quote(std::string_view text);

// Members written one after another into an object: {"a": 1, "b": "x"}.
class ObjectWriter {
public:
    ObjectWriter &raw(std::string_view name, std::string_view json);
    ObjectWriter &string(std::string_view name, std::string_view text) { return raw(name, quote(text)); }
    ObjectWriter &number(std::string_view name, double value);
    ObjectWriter &integer(std::string_view name, long long value) { return raw(name, std::to_string(value)); }
    ObjectWriter &boolean(std::string_view name, bool value) { return raw(name, value ? "true" : "false"); }
    std::string done() const { return out_ + "}"; }

private:
    std::string out_ = "{";
};

// Elements written into an array.
std::string array_of(const std::vector<std::string> &json_elements);

}  // namespace velto_cli::json
