// Splitting text into pieces for one synthesis each: where sentences and
// paragraphs end, how over-long sentences are cut, and that no word is lost.
#include "text_split.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velto::pause_kind;
using velto::split_long_piece;
using velto::split_text;
using velto::text_piece;

// Renders pieces for the failure messages, one to a line, such as "[clause] world;", so that a
// wrong cut and a wrong pause can both be read off.
std::string show(const std::vector<text_piece> &pieces) {
    // Indexed by the numeric value of pause_kind, so the order here must match the enum, and a new
    // enumerator needs an entry or the lookup reads past the end.
    static const char *const names[] = {"none", "clause", "sentence", "paragraph"};
    std::string out;
    for (const text_piece &p : pieces) {
        out += std::string("[") + names[static_cast<int>(p.pause_before)] + "] " + p.text + "\n";
    }
    return out;
}

// One row of the table. The name becomes the suffix of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores.
struct SplitCase {
    const char *name;
    std::string text;
    // The rows set no source_end, so they can match only if equality of text_piece leaves that
    // field out; the source_end tests further down check it on its own.
    std::vector<text_piece> expected;
};

class SplitText : public testing::TestWithParam<SplitCase> {};

// Calls split_text with its default limit. The whole list is compared, so an extra, absent or
// reordered piece fails as well as a wrong text or pause.
TEST_P(SplitText, FindsSentencesAndParagraphs) {
    std::vector<text_piece> got = split_text(GetParam().text);
    EXPECT_EQ(got, GetParam().expected) << show(got);
}

// The first piece has pause none, and each later one carries the pause for the boundary before it.
// In "paragraphs" the lines between Three. and Four. hold a space and a tab, yet still count as
// one paragraph break, while a single newline in "wrapped_lines_join" is just a space. A full stop
// before a lower-case word does not end a sentence, as in "U.K. for". Clause marks cut even short
// text, but ASCII ones need a space after them: "3,000" and "2-3" stay whole, whereas the CJK
// marks cut with nothing after them.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitText,
    testing::Values(
        SplitCase{"empty", "", {}}, SplitCase{"only_whitespace", " \n\t\r\n  \n", {}},
        SplitCase{"one_sentence", "Hello there.", {{"Hello there.", pause_kind::none}}},
        SplitCase{"two_sentences",
                  "Hello there. How are you?",
                  {{"Hello there.", pause_kind::none}, {"How are you?", pause_kind::sentence}}},
        SplitCase{"no_final_mark", "One. And then", {{"One.", pause_kind::none}, {"And then", pause_kind::sentence}}},
        SplitCase{"paragraphs",
                  "One.\n\nTwo. Three.\n \n\n\tFour.",
                  {{"One.", pause_kind::none},
                   {"Two.", pause_kind::paragraph},
                   {"Three.", pause_kind::sentence},
                   {"Four.", pause_kind::paragraph}}},
        SplitCase{
            "crlf_paragraphs", "One.\r\n\r\nTwo.\r\n", {{"One.", pause_kind::none}, {"Two.", pause_kind::paragraph}}},
        SplitCase{
            "wrapped_lines_join", "a line that\nwraps   here.\n", {{"a line that wraps here.", pause_kind::none}}},
        SplitCase{"abbreviations",
                  "Dr. Smith met Mr. Jones. Fine.",
                  {{"Dr. Smith met Mr. Jones.", pause_kind::none}, {"Fine.", pause_kind::sentence}}},
        SplitCase{"initials",
                  "J. R. R. Tolkien lived in the U.K. for years.",
                  {{"J. R. R. Tolkien lived in the U.K. for years.", pause_kind::none}}},
        SplitCase{"decimals",
                  "It costs 3.50 now. Fine.",
                  {{"It costs 3.50 now.", pause_kind::none}, {"Fine.", pause_kind::sentence}}},
        SplitCase{"lower_case_follows",
                  "See e.g. this one. And that.",
                  {{"See e.g. this one.", pause_kind::none}, {"And that.", pause_kind::sentence}}},
        SplitCase{"quote_then_said",
                  "\"Stop!\" he said. Then he left.",
                  {{"\"Stop!\" he said.", pause_kind::none}, {"Then he left.", pause_kind::sentence}}},
        SplitCase{"closing_quote_stays",
                  "She said \"Go.\" Then left.",
                  {{"She said \"Go.\"", pause_kind::none}, {"Then left.", pause_kind::sentence}}},
        SplitCase{"mark_runs",
                  "Wait... What?! Yes\u2026 No.",
                  {{"Wait...", pause_kind::none},
                   {"What?!", pause_kind::sentence},
                   {"Yes\u2026", pause_kind::sentence},
                   {"No.", pause_kind::sentence}}},
        SplitCase{"cjk_needs_no_space",
                  "\u4f60\u597d\u3002\u518d\u89c1\uff01",
                  {{"\u4f60\u597d\u3002", pause_kind::none}, {"\u518d\u89c1\uff01", pause_kind::sentence}}},
        SplitCase{"punctuation_alone", "...", {{"...", pause_kind::none}}},
        SplitCase{"every_clause_mark",
                  "Hello, world; this is a test: with commas \u2014 and dashes - see.",
                  {{"Hello,", pause_kind::none},
                   {"world;", pause_kind::clause},
                   {"this is a test:", pause_kind::clause},
                   {"with commas \u2014", pause_kind::clause},
                   {"and dashes -", pause_kind::clause},
                   {"see.", pause_kind::clause}}},
        SplitCase{"clauses_then_sentences",
                  "Yes, sir. No.\n\nWell, then.",
                  {{"Yes,", pause_kind::none},
                   {"sir.", pause_kind::clause},
                   {"No.", pause_kind::sentence},
                   {"Well,", pause_kind::paragraph},
                   {"then.", pause_kind::clause}}},
        SplitCase{"marks_without_space_stay",
                  "It costs 3,000 or 3:30, not 2-3.",
                  {{"It costs 3,000 or 3:30,", pause_kind::none}, {"not 2-3.", pause_kind::clause}}},
        SplitCase{"cjk_clause_marks",
                  "\u4e00\uff0c\u4e8c\u3001\u4e09\u3002",
                  {{"\u4e00\uff0c", pause_kind::none},
                   {"\u4e8c\u3001", pause_kind::clause},
                   {"\u4e09\u3002", pause_kind::clause}}}),
    [](const testing::TestParamInfo<SplitCase> &case_info) { return case_info.param.name; });

// One row for split_long_piece. It lists texts alone, as the test body works out the pauses.
struct LongCase {
    const char *name;
    std::string text;
    // Counts UTF-8 bytes, not characters: the CJK characters in the table take three bytes each
    // and the emoji four.
    size_t max_bytes;
    std::vector<std::string> expected;
};

class SplitLongPiece : public testing::TestWithParam<LongCase> {};

TEST_P(SplitLongPiece, CutsAtTheBestPlaceWithinTheLimit) {
    // The input piece carries pause sentence, which differs from the clause pause put between the
    // parts, so the two cannot be confused in the result.
    std::vector<text_piece> got =
        split_long_piece(text_piece{GetParam().text, pause_kind::sentence}, GetParam().max_bytes);
    std::vector<text_piece> expected;
    for (const std::string &text : GetParam().expected) {
        // The first part stands where the whole piece stood and so keeps its pause; each later
        // part gets a clause pause. The emptiness check runs before the push, so it is true for
        // the first text alone.
        expected.push_back(text_piece{text, expected.empty() ? pause_kind::sentence : pause_kind::clause});
    }
    EXPECT_EQ(got, expected) << show(got);
}

// A clause mark beats a later space unless it comes too early. With a limit of 20, "alpha beta,"
// is cut at byte 11 although "alpha beta, gamma" would fit, but "a," at byte 2 loses to the space
// after "dddd". Without spaces the cut falls at the limit, moved back to a character boundary: a
// limit of 5 takes two 2-byte characters, 4 bytes. A limit of 1 still yields a whole 4-byte emoji,
// since a part must hold at least one character.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitLongPiece,
    testing::Values(
        LongCase{"fits", "short one", 20, {"short one"}},
        LongCase{"clause_then_space",
                 "alpha beta, gamma delta epsilon zeta",
                 20,
                 {"alpha beta,", "gamma delta epsilon", "zeta"}},
        LongCase{"early_clause_loses_to_space", "a, bbbb cccc dddd eeee", 20, {"a, bbbb cccc dddd", "eeee"}},
        LongCase{"dash", "one two three \u2014 four five six", 20, {"one two three \u2014", "four five six"}},
        LongCase{"cjk_comma",
                 "\u4e00\u4e8c\u4e09\uff0c\u56db\u4e94\u516d\u4e03",
                 16,
                 {"\u4e00\u4e8c\u4e09\uff0c", "\u56db\u4e94\u516d\u4e03"}},
        LongCase{"no_spaces", "abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        LongCase{"never_inside_a_character",
                 "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                 5,
                 {"\u00e9\u00e9", "\u00e9\u00e9", "\u00e9\u00e9", "\u00e9\u00e9", "\u00e9"}},
        LongCase{"tiny_limit_still_fits_a_character", "\U0001F600\U0001F600", 1, {"\U0001F600", "\U0001F600"}}),
    [](const testing::TestParamInfo<LongCase> &case_info) { return case_info.param.name; });

// Lets a slice of the source be compared with a piece whose whitespace was collapsed or trimmed.
// The bytes of multi-byte UTF-8 characters never equal these four, so they pass through whole.
std::string without_space(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// Where each piece ends in the source, whitespace that was collapsed or
// trimmed included: what a progress bar counts.
TEST(SplitText, TellsWhereEachPieceEndsInTheSource) {
    // Mixes leading, repeated and trailing whitespace with a CRLF, so that offsets in the source
    // differ from offsets in the collapsed pieces.
    const std::string text = "  Hello,\t  world.\r\n\n Next   one. ";
    std::vector<text_piece> pieces = split_text(text);
    // Must stop the test on failure, since the lines below index the pieces.
    ASSERT_EQ(pieces.size(), 3u) << show(pieces);
    // The ends are byte offsets just past each mark: 8, 17 and 32. The source is 33 bytes long, so
    // the trailing space belongs to no piece.
    EXPECT_EQ(pieces[0].source_end, text.find(',') + 1);
    EXPECT_EQ(pieces[1].source_end, text.find('.') + 1);
    EXPECT_EQ(pieces[2].source_end, text.rfind('.') + 1);
    // Halves of a piece end within it, in order, the last where it ends.
    std::vector<text_piece> halves = split_long_piece(text_piece{"one two three four", pause_kind::sentence, 40}, 9);
    // With a limit of 9 the parts are "one two", "three" and "four", as "three four" would take 10
    // bytes.
    ASSERT_EQ(halves.size(), 3u) << show(halves);
    // The call gets the piece's collapsed text and its end, 40, but not the source, so the inner
    // ends are held to their order and not to exact values.
    EXPECT_LT(halves[0].source_end, halves[1].source_end);
    EXPECT_LT(halves[1].source_end, halves[2].source_end);
    EXPECT_EQ(halves[2].source_end, 40u);
}

struct ClosingCase {
    const char *text;
    // Zero means that the text ends in no mark that counts.
    char32_t expected;
};

class ClosingPunctuation : public testing::TestWithParam<ClosingCase> {};

// Prints the text on failure, as this table has no name generator and its cases are known by
// index.
TEST_P(ClosingPunctuation, NamesTheMarkThatEndsAPiece) {
    EXPECT_EQ(velto::closing_punctuation(GetParam().text), GetParam().expected) << GetParam().text;
}

// Closing quotes and brackets are looked through, so "(as said.)" gives the full stop inside. Of
// several marks the last one wins: "What?!" gives the exclamation mark. An ellipsis and the
// full-width marks come back as their ASCII counterparts, while a dash gives 0 although split_text
// cuts after one.
INSTANTIATE_TEST_SUITE_P(Table, ClosingPunctuation,
                         testing::Values(ClosingCase{"Hello there.", U'.'}, ClosingCase{"Hello,", U','},
                                         ClosingCase{"Really?", U'?'}, ClosingCase{"What?!", U'!'},
                                         ClosingCase{"a test:", U':'}, ClosingCase{"so;", U';'},
                                         ClosingCase{"\"Stop!\"", U'!'}, ClosingCase{"(as said.)", U'.'},
                                         ClosingCase{"Yes\u2026", U'.'}, ClosingCase{"\u4f60\u597d\u3002", U'.'},
                                         ClosingCase{"\u4e00\uff0c", U','}, ClosingCase{"and then", 0},
                                         ClosingCase{"with dashes \u2014", 0}, ClosingCase{"\"", 0},
                                         ClosingCase{"", 0}));

// Stream extraction skips runs of whitespace, so no empty words are counted.
std::vector<std::string> words_of(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// A long generated text with every kind of mark, sentences far over the limit
// and runs without spaces: every word comes out once, in order, and no piece
// is over the limit.
TEST(SplitTextLong, LosesNothingAndKeepsEveryPieceWithinTheLimit) {
    // The fixed seed makes each run the same. The standard fixes the output of mt19937 but not
    // that of the distributions, hence the plain remainders below.
    std::mt19937 rng(7);
    const std::vector<std::string> tokens = {"word", "longer", "a",       "Dr.",         "e.g.",   "3.14",
                                             "end.", "What?",  "so,",     "semi;",       "\u2014", "\u00e9t\u00e9.",
                                             "\n",   "\n\n",   "\"Hi!\"", "\u4f60\u3002"};
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += tokens[rng() % tokens.size()];
        // About one token in fifty is glued to the next, which puts marks in the middle of words.
        text += rng() % 50 == 0 ? "" : " ";
        // True for i = 0, 5000, 10000 and 15000: four runs of 700 letters with no place to cut.
        if (i % 5000 == 0) {
            text += std::string(700, 'x') + " ";
        }
    }
    // The small limit forces many cuts. It is written as size_t because both elements of the list
    // must have one type.
    for (size_t max_bytes : {size_t{40}, velto::MAX_PIECE_BYTES}) {
        std::vector<text_piece> pieces = split_text(text, max_bytes);
        std::string joined;
        for (const text_piece &p : pieces) {
            // Holds without exception here, as 40 bytes is room for any single character.
            EXPECT_LE(p.text.size(), max_bytes);
            EXPECT_FALSE(p.text.empty());
            joined += p.text + " ";
        }
        std::string expected_letters, got_letters;
        for (char c : text) {
            if (c != ' ' && c != '\n') {
                expected_letters += c;
            }
        }
        for (char c : joined) {
            // Only spaces are skipped, so a newline left inside a piece would show up as a
            // difference.
            if (c != ' ') {
                got_letters += c;
            }
        }
        EXPECT_EQ(got_letters, expected_letters) << "max_bytes " << max_bytes;
        // Each piece came from the source bytes since the one before it.
        size_t previous_end = 0;
        for (const text_piece &p : pieces) {
            // Strictly increasing ends also keep the subtraction below from wrapping around, so a
            // failure here must stop the test.
            ASSERT_GT(p.source_end, previous_end) << p.text;
            ASSERT_LE(p.source_end, text.size());
            // The slice starts with the whitespace between the two pieces, which is why both sides
            // are stripped before comparing.
            EXPECT_EQ(without_space(text.substr(previous_end, p.source_end - previous_end)), without_space(p.text));
            previous_end = p.source_end;
        }
        // The letter comparison cannot see a lost space, so the word count must not fall. It may
        // rise: a run of 700 letters is one word in the source but at least 18 pieces at 40 bytes.
        EXPECT_GE(words_of(joined).size(), words_of(text).size());
    }
}

}  // namespace
