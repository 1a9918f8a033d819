// The pronunciation lexicon: reading its file, and which words of a text it
// takes (whole words, by case, through punctuation).
#include "ssml/lexicon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"

namespace {

// Shows what the format allows: tabs or spaces between word and pronunciation, blanks around them,
// CRLF line ends, empty lines and # comments. It holds seven entries, a number BadLexicon relies
// on; "ПРИВЕТ" and "привет" count as two because they differ in case.
const char *const WORDS =
    "# brands and names\n"
    "velto\tˈvɛltoʊ\n"
    "  US    ˌjuːˈɛs  \n"
    "\n"
    "C++ siːplʌsplʌs\r\n"
    "Dr. ˈdɒktə\n"
    "straße ˈʃtʁaːsə\n"
    "ПРИВЕТ pʲrʲɪˈvʲet\n"
    "привет prʲɪˈvʲet\n";

// Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
// value. After a failed read the caller still gets a lexicon, and the test is marked failed.
velto::lexicon read_words() {
    velto::lexicon words;
    std::string error;
    EXPECT_TRUE(words.read(WORDS, error)) << error;
    return words;
}

// Text segments in quotes, lexicon ones in brackets.
std::string show(const std::vector<velto::lexicon_segment> &segments) {
    std::string out;
    for (const velto::lexicon_segment &s : segments) {
        // Nothing is put between segments, so a blank between two matches appears as a text
        // segment of its own: [a]" "[b].
        out += s.ipa ? "[" + s.text + "]" : "\"" + s.text + "\"";
    }
    return out;
}

struct ApplyCase {
    const char *name;
    std::string text;
    std::string expected;
};

class ApplyLexicon : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyLexicon, TakesWholeWordsOnly) {
    EXPECT_EQ(show(velto::apply_lexicon(read_words(), GetParam().text)), GetParam().expected);
}

// A lower-case entry matches any case, one with capitals only as written, so "US us Us" has one
// match. "ПРИВЕТ" takes its own entry, while "Привет" falls back to the lower-case one. "STRASSE"
// stays text because lower-casing does not turn SS into ß. The entry "Dr." matches just "Dr": its
// full stop stays in the text that follows.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyLexicon,
    testing::Values(
        ApplyCase{"no_entry", "Hello there.", "\"Hello there.\""},
        ApplyCase{"whole_word", "I like velto a lot", "\"I like \"[ˈvɛltoʊ]\" a lot\""},
        ApplyCase{"lower_case_entry_matches_any_case", "Velto VELTO", "[ˈvɛltoʊ]\" \"[ˈvɛltoʊ]"},
        ApplyCase{"capital_entry_matches_as_written", "US us Us", "[ˌjuːˈɛs]\" us Us\""},
        ApplyCase{"through_punctuation", "(velto), \u201cvelto\u201d velto.",
                  "\"(\"[ˈvɛltoʊ]\"), \u201c\"[ˈvɛltoʊ]\"\u201d \"[ˈvɛltoʊ]\".\""},
        ApplyCase{"not_inside_another_word", "veltos velto's velto-ish xvelto", "\"veltos velto's velto-ish xvelto\""},
        ApplyCase{"symbols_belong_to_the_word", "I write C++, not C.", "\"I write \"[siːplʌsplʌs]\", not C.\""},
        ApplyCase{"entry_with_its_full_stop", "Ask Dr. Who", "\"Ask \"[ˈdɒktə]\". Who\""},
        ApplyCase{"latin_beyond_ascii", "STRASSE Straße", "\"STRASSE \"[ˈʃtʁaːsə]"},
        ApplyCase{"cyrillic_capital_entry_first", "ПРИВЕТ Привет", "[pʲrʲɪˈvʲet]\" \"[prʲɪˈvʲet]"},
        ApplyCase{"invalid_utf8_is_left_alone", "velto\xC3 velto", "\"velto\xC3 \"[ˈvɛltoʊ]"}),
    velto_test::CaseName());

TEST(ApplyLexicon, SegmentsCoverTheText) {
    const std::string text = " velto, and  velto ";
    const auto segments = velto::apply_lexicon(read_words(), text);
    // The segments are " " (0 to 1), velto (1 to 6), ", and  " (6 to 13), velto (13 to 18) and " "
    // (18 to 19).
    ASSERT_EQ(segments.size(), 5u);
    size_t at = 0;
    for (const velto::lexicon_segment &s : segments) {
        // Each segment begins where the one before ended and the last ends at the text's size, so
        // there is no gap or overlap.
        EXPECT_EQ(s.begin, at);
        if (!s.ipa) {
            EXPECT_EQ(s.text, text.substr(s.begin, s.end - s.begin));
        } else {
            // The segment's own text is the pronunciation here, but its offsets still span the
            // written word.
            EXPECT_EQ(text.substr(s.begin, s.end - s.begin), "velto");
        }
        at = s.end;
    }
    EXPECT_EQ(at, text.size());
}

struct BadFileCase {
    const char *name;
    std::string text;
    std::string error;
};

class BadLexicon : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadLexicon, IsRefusedWithItsLineAndKeepsTheOldEntries) {
    velto::lexicon words = read_words();
    std::string error;
    EXPECT_FALSE(words.read(GetParam().text, error));
    EXPECT_EQ(error, GetParam().error);
    // Seven are the entries from before. Good lines ahead of the bad one, such as "a eɪ", must not
    // have been added.
    EXPECT_EQ(words.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLexicon,
    testing::Values(
        BadFileCase{"word_alone", "a eɪ\nvelto\n", "line 2: no pronunciation after \"velto\""},
        BadFileCase{"only_punctuation", "... dɒts\n", "line 1: \"...\" is no word (only punctuation)"},
        BadFileCase{"twice", "velto a\n# x\nVelto b\nvelto c\n", "line 4: \"velto\" is given already on line 1"},
        BadFileCase{"invalid_utf8", "ok ok\nbad \xFF\n", "line 2: not valid UTF-8"},
        BadFileCase{"long_word", std::string(300, 'a') + " a\n", "line 1: the word or its pronunciation is too long"},
        BadFileCase{"too_big", std::string(velto::MAX_LEXICON_BYTES + 1, '#'), "longer than 8 MiB"}),
    velto_test::CaseName());

TEST(Lexicon, EmptyFileIsAnEmptyLexicon) {
    velto::lexicon words;
    std::string error;
    // A file without entries is a success, and applying the empty lexicon gives the whole text
    // back as one segment.
    EXPECT_TRUE(words.read("# nothing yet\n\n", error));
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(show(velto::apply_lexicon(words, "velto")), "\"velto\"");
}

}  // namespace
