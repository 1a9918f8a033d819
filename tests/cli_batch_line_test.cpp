// Reading one batch line: the two members, JSON strings with every escape,
// and a clear message for each way a line can be wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "batch_line.h"

namespace {

using velto_cli::parse_batch_line;

struct GoodLine {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters, digits and underscores.
    const char *name;
    std::string line;
    std::string text;
    std::string output;
};

class BatchLineAccepted : public testing::TestWithParam<GoodLine> {};

TEST_P(BatchLineAccepted, YieldsTextAndOutput) {
    velto_cli::batch_request got = parse_batch_line(GetParam().line);
    // Stops here on a refused line, so the parser's own message is reported and the members are
    // not compared.
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.text, GetParam().text);
    EXPECT_EQ(got.output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchLineAccepted,
    testing::Values(
        GoodLine{"plain", R"({"text": "Hello.", "output": "a.wav"})", "Hello.", "a.wav"},
        GoodLine{"members_in_any_order", R"({"output":"a.wav","text":"Hi"})", "Hi", "a.wav"},
        GoodLine{"surrounding_space_and_cr", " \t{ \"text\" : \"Hi\" , \"output\" : \"a.wav\" } \r", "Hi", "a.wav"},
        GoodLine{"simple_escapes", R"({"text": "a\"b\\c\/d\n\t\r\b\f", "output": "x.wav"})", "a\"b\\c/d\n\t\r\b\f",
                 "x.wav"},
        GoodLine{"unicode_escapes", R"({"text": "\u00e9\u20AC\ud83d\ude00", "output": "x.wav"})",
                 "\u00e9\u20ac\U0001F600", "x.wav"},
        GoodLine{"raw_utf8", "{\"text\": \"caf\u00e9 \u4f60\", \"output\": \"\u00e9.wav\"}", "caf\u00e9 \u4f60",
                 "\u00e9.wav"},
        GoodLine{
            "other_members_skipped",
            R"({"id": 7, "text": "Hi", "meta": {"a": [1, -2.5e3, true, false, null, "x\u0000"]}, "output": "a.wav", "n": 0})",
            "Hi", "a.wav"},
        GoodLine{"empty_text_is_the_speakers_business", R"({"text": "", "output": "a.wav"})", "", "a.wav"}),
    [](const testing::TestParamInfo<GoodLine> &case_info) { return case_info.param.name; });

struct BadLine {
    const char *name;
    // A std::string rather than a literal pointer because the deep nesting row builds its line at
    // run time from 100000 brackets.
    std::string line;
    // Compared whole with the parser's message, so a change of wording or column there has to be
    // made here too.
    const char *error;
};

class BatchLineRejected : public testing::TestWithParam<BadLine> {};

TEST_P(BatchLineRejected, SaysWhatIsWrong) {
    velto_cli::batch_request got = parse_batch_line(GetParam().line);
    // Does not stop the test, so a line wrongly accepted also shows what its error held.
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchLineRejected,
    testing::Values(
        BadLine{"not_json", "Hello there", "the line is not a JSON object"},
        BadLine{"array", R"(["Hello", "a.wav"])", "the line is not a JSON object"},
        BadLine{"missing_text", R"({"output": "a.wav"})", "missing \"text\""},
        BadLine{"missing_output", R"({"text": "Hi"})", "missing \"output\""},
        BadLine{"empty_output", R"({"text": "Hi", "output": ""})", "\"output\" is empty"},
        BadLine{"number_text", R"({"text": 5, "output": "a.wav"})", "\"text\" must be a string"},
        BadLine{"duplicate", R"({"text": "a", "text": "b", "output": "a.wav"})", "\"text\" appears twice"},
        BadLine{"stray_quote", R"({"text": "Hi, "output": "a.wav"})", "at column 16: expected ',' or '}'"},
        BadLine{"cut_short", R"({"text": "Hi)", "at the end of the line: unterminated string"},
        BadLine{"trailing_comma", R"({"text": "Hi", "output": "a.wav",})",
                "at column 34: expected a member name in double quotes"},
        BadLine{"single_quotes", R"({'text': 'Hi'})", "at column 2: expected a member name in double quotes"},
        BadLine{"bad_escape", R"({"text": "\x41", "output": "a.wav"})", "at column 12: unknown escape \\x"},
        BadLine{"short_unicode", R"({"text": "\u12", "output": "a.wav"})", "at column 15: \\u needs four hex digits"},
        BadLine{"lone_low_surrogate", R"({"text": "\udc00", "output": "a.wav"})",
                "at column 17: \\u escape is a lone low surrogate"},
        BadLine{"high_surrogate_alone", R"({"text": "\ud800x", "output": "a.wav"})",
                "at column 17: \\u escape is a high surrogate without its low half"},
        BadLine{"nul_in_text", R"({"text": "a\u0000b", "output": "a.wav"})",
                "at column 18: \\u0000 is not allowed in \"text\" or \"output\""},
        BadLine{"raw_tab_in_string", "{\"text\": \"a\tb\", \"output\": \"a.wav\"}",
                "at column 12: control character in a string (write it as an escape)"},
        BadLine{"two_objects", R"({"text": "a", "output": "a.wav"} {})",
                "at column 34: unexpected characters after the object"},
        BadLine{"bad_skipped_value", R"({"n": 01, "text": "a", "output": "a.wav"})",
                "at column 8: expected ',' or '}'"},
        BadLine{"deep_skipped_value", "{\"n\": " + std::string(100000, '[') + ", \"text\": \"a\"}",
                "at column 71: values nested too deeply"}),
    [](const testing::TestParamInfo<BadLine> &case_info) { return case_info.param.name; });

// The public JSON test corpus: everything invalid is refused, and a valid
// object is never refused for its syntax.
TEST(BatchLineCorpus, AgreesWithJsonOnValidity) {
    std::filesystem::path dir = std::filesystem::path(VELTO_CORPORA_DIR) / "JSONTestSuite" / "test_parsing";
    // Without this stop, the directory iterator would throw on a missing corpus.
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // Binary mode keeps the bytes as they are; many corpus files are deliberately malformed.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        // The whole file goes in as one line, line breaks included, so the parser has to take
        // those as white space between tokens.
        velto_cli::batch_request got = parse_batch_line(content.str());
        ++seen;
        // Files with neither prefix are still parsed, but either result is accepted.
        if (name.starts_with("n_")) {
            EXPECT_FALSE(got.ok()) << name;
        } else if (name.starts_with("y_") && content.str().find_first_not_of(" \t\r\n") != std::string::npos &&
                   content.str()[content.str().find_first_not_of(" \t\r\n")] == '{') {
            // A valid object without "text" or "output" gives an error starting with "missing",
            // which shows that its syntax was accepted. Valid files whose top level is not an
            // object are left out by the condition above, since a batch line must be one.
            EXPECT_TRUE(got.error.starts_with("missing") || got.ok()) << name << ": " << got.error;
        }
    }
    // Keeps an empty or cut-down corpus directory from passing without having checked anything.
    EXPECT_GT(seen, 300);
}

}  // namespace
