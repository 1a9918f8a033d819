// The scanning primitives: the exact position each returns (the reader goes
// on from there) and the bytes parse_string stores.

#include "json_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "case_name.h"
#include "test_text.h"

namespace {

using velto::parse_float;
using velto::parse_string;
using velto::skip_value;

// Real offsets are zero or more, so the two negative markers cannot be mistaken for one.
constexpr long NUL_RESULT = -1;  // the operation returned nullptr
constexpr long AT_END = -2;      // the position of the text's terminating zero

// Turns a returned pointer into something a case table can state. In "1.5" a result at offset 3 is
// the text's size and becomes AT_END, so a case must write AT_END and never the size itself. For
// an empty text, offset 0 is AT_END too.
long offset_of(const std::string &text, const char *result) {
    if (result == nullptr) {
        return NUL_RESULT;
    }
    const long offset = result - text.c_str();
    return offset == static_cast<long>(text.size()) ? AT_END : offset;
}

// The stored bytes are a std::string because some cases expect a zero byte inside the content,
// where a plain C string would end early. out_size may not exceed the 64 bytes of the test's
// buffer.
struct string_case {
    const char *name;
    std::string text;
    int out_size;
    long position;       // offset of the result, AT_END or NUL_RESULT
    std::string stored;  // bytes before the terminating zero
};

// GoogleTest finds this overload by argument type and prints the case's name when a test fails,
// instead of a dump of the struct's bytes.
void PrintTo(const string_case &c, std::ostream *os) { *os << c.name; }

class ParseString : public testing::TestWithParam<string_case> {};

TEST_P(ParseString, StoresContentAndReturnsPosition) {
    const string_case &c = GetParam();
    char out[64];
    // The fill makes an untouched buffer recognisable: where no string begins, out[0] must still
    // be 'Z'.
    std::memset(out, 'Z', sizeof out);
    const long position = offset_of(c.text, parse_string(c.text.c_str(), out, c.out_size));
    EXPECT_EQ(position, c.position);
    if (c.position == NUL_RESULT) {
        EXPECT_EQ(out[0], 'Z') << "the buffer is written only when a string begins";
    } else {
        // Compares by length, not up to the first zero, so for the escape of zero the stored zero
        // byte is checked first and the terminator right behind it.
        EXPECT_EQ(std::string(out, c.stored.size()), c.stored);
        EXPECT_EQ(out[c.stored.size()], '\0');
    }
    // The position never depends on whether or how much is stored.
    EXPECT_EQ(offset_of(c.text, parse_string(c.text.c_str(), nullptr, 0)), c.position);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseString,
    testing::Values(string_case{"fits", R"("abc" x)", 4, 5, "abc"},
                    string_case{"cut_to_size", R"("abc" x)", 3, 5, "ab"},
                    string_case{"size_one_stores_nothing", R"("abc")", 1, AT_END, ""},
                    string_case{"two_byte_escape", R"("a\u00e9b")", 16, AT_END,
                                "a\xC3\xA9"
                                "b"},
                    string_case{"three_byte_escape", R"("\u20AC")", 4, AT_END, "\xE2\x82\xAC"},
                    string_case{"escape_piece_dropped_whole", R"("\u20AC")", 3, AT_END, ""},
                    string_case{"shorter_piece_after_dropped_one", R"("\u20ACa")", 3, AT_END, "a"},
                    string_case{"raw_utf8_cut_at_limit", "\"a\xC3\xA9\"", 3, AT_END, "a\xC3"},
                    string_case{"surrogates_one_by_one", R"("\uD83D\uDE00")", 16, AT_END, "\xED\xA0\xBD\xED\xB8\x80"},
                    string_case{"escape_then_plain", R"("\u0041BC")", 16, AT_END, "ABC"},
                    string_case{"escape_eats_quote_and_brace", R"("\u41"})", 16, AT_END, "A"},
                    string_case{"escape_of_zero", R"("\u0000")", 16, AT_END, "\0"s},
                    string_case{"escape_without_hex", R"("\uzzzz")", 16, AT_END, "\0"s},
                    string_case{"escape_as_strtoul_reads_it", R"("\u 41x")", 16, AT_END, "A"},
                    string_case{"negative_escape_cut_to_bytes", R"("\u-001")", 16, AT_END, "\xFF\xBF\xBF"},
                    string_case{"escape_cut_by_end", R"("\u4)", 16, AT_END, "\x04"},
                    string_case{"simple_escapes", R"("\b\f\/\n\t\r\q")", 16, AT_END, "bf/\n\t\rq"},
                    string_case{"escaped_quote", R"("x\"y",)", 16, 6, "x\"y"},
                    string_case{"raw_control_bytes", "\"\x01\n\"", 16, AT_END, "\x01\n"},
                    string_case{"unterminated", R"("abc)", 16, AT_END, "abc"},
                    string_case{"backslash_last", R"("ab\)", 16, AT_END, "ab"},
                    string_case{"space_before_quote", R"( "a")", 16, NUL_RESULT, ""},
                    string_case{"not_a_string", "abc", 16, NUL_RESULT, ""},
                    string_case{"empty_text", "", 16, NUL_RESULT, ""}),
    velto_test::CaseName());

// The value is compared exactly, so cases use numbers that a float holds without rounding, such as
// 0.25 or 1.5.
struct float_case {
    const char *name;
    std::string text;
    float value;
    long position;
};

void PrintTo(const float_case &c, std::ostream *os) { *os << c.name; }

class ParseFloat : public testing::TestWithParam<float_case> {};

TEST_P(ParseFloat, SetsValueAndReturnsTokenEnd) {
    const float_case &c = GetParam();
    // Starts at a value that no case expects, so the cases with no readable number prove that 0 is
    // stored and the variable is not just left alone.
    float value = -99.0f;
    EXPECT_EQ(offset_of(c.text, parse_float(c.text.c_str(), &value)), c.position);
    EXPECT_EQ(value, c.value);
}

// The number and the returned position are found separately. In "0.5abc}" the value is 0.5, but
// the position is 6, at the brace, past the whole word. A quoted "0.5" gives 0 and is passed as
// one token, up to the comma at 5. For "," the position stays at 0, so a caller cannot count on
// progress.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFloat,
    testing::Values(float_case{"after_spaces", "  0.25,", 0.25f, 6}, float_case{"word_tail_passed", "0.5abc}", 0.5f, 6},
                    float_case{"nothing", ",", 0.0f, 0}, float_case{"quoted_number", R"("0.5",)", 0.0f, 5},
                    float_case{"exponent", "-2e3]", -2000.0f, 4}, float_case{"hexadecimal", "0x10 ", 16.0f, 4},
                    float_case{"at_end", "1.5", 1.5f, AT_END},
                    // strtof passes the vertical tab, but the token ends at it.
                    float_case{"vertical_tab", "\v1.5 ", 1.5f, 0}),
    velto_test::CaseName());

struct skip_case {
    const char *name;
    std::string text;
    // NUL_RESULT marks text the skip gives up on; AT_END also covers values that are cut off,
    // which are not treated as failures.
    long position;
};

void PrintTo(const skip_case &c, std::ostream *os) { *os << c.name; }

class SkipValue : public testing::TestWithParam<skip_case> {};

TEST_P(SkipValue, ReturnsPositionAfterValue) {
    const skip_case &c = GetParam();
    EXPECT_EQ(offset_of(c.text, skip_value(c.text.c_str())), c.position);
}

using velto_test::repeat;

// For depth 2 this gives "[[]] x". The value ends at twice the depth, hence 512 for 256 levels,
// and the tail keeps that position distinct from AT_END.
std::string nested_arrays(int depth) { return repeat("[", depth) + repeat("]", depth) + " x"; }

// Objects are stricter than arrays: a key must be a quoted string, so {"a":1,} and {1:2} give
// nullptr, while [1,] and [,,] pass. Colons and commas may be missing altogether, as in {"a" 1 "b"
// 2}, which ends at 13. A nullptr from an inner value makes the whole skip fail. Nesting is walked
// to 256 levels and refused at 257, so the texts with tens of thousands of open brackets end in
// nullptr too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipValue,
    testing::Values(
        skip_case{"nested_object", R"({"a": [1, {"b": 2}], "c": "x"} tail)", 30},
        skip_case{"no_colons_no_commas", R"({"a" 1 "b" 2} x)", 13},
        skip_case{"comma_before_brace", R"({"a":1,})", NUL_RESULT}, skip_case{"unquoted_key", "{1:2}", NUL_RESULT},
        skip_case{"null_passes_outward", R"([{"x": 1}, {2: 3}], 4)", NUL_RESULT},
        skip_case{"array_without_commas", "[1 2 3] x", 7}, skip_case{"array_trailing_comma", "[1,] x", 4},
        skip_case{"array_empty_elements", "[,,] x", 4}, skip_case{"empty_object", "  {} x", 4},
        skip_case{"string", R"(  "a\"b" x)", 8}, skip_case{"unterminated_string", R"("abc)", AT_END},
        skip_case{"word", "true,", 4}, skip_case{"number", "-12 x", 3}, skip_case{"closing_bracket", "]", 0},
        skip_case{"form_feed", "\f1", 0}, skip_case{"empty_text", "", AT_END},
        skip_case{"object_cut_off", R"({"a": 1)", AT_END}, skip_case{"object_cut_after_colon", R"({"a":)", AT_END},
        skip_case{"object_cut_after_comma", R"({"a":1,)", AT_END}, skip_case{"array_cut_off", "[1, 2", AT_END},
        // An element position that cannot advance ends the skip.
        skip_case{"brace_in_array", "[1, }", NUL_RESULT}, skip_case{"vertical_tab_in_array", "[1,\v2]", NUL_RESULT},
        skip_case{"deepest_walked", nested_arrays(256), 512}, skip_case{"too_deep", nested_arrays(257), NUL_RESULT},
        skip_case{"too_deep_objects", repeat(R"({"a":)", 300), NUL_RESULT},
        skip_case{"hostile_open_arrays", repeat("[", 100000), NUL_RESULT},
        skip_case{"hostile_arrays_of_objects", repeat(R"([{"":)", 50000), NUL_RESULT}),
    velto_test::CaseName());

}  // namespace
