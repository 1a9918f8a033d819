// Splitting text into pieces for one synthesis each: where sentences and
// paragraphs end, how over-long sentences are cut, and that no word is lost.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text_split.h"

namespace {

using velto_cli::Pause;
using velto_cli::Piece;
using velto_cli::split_long_piece;
using velto_cli::split_text;

// Turns the pieces into readable text for failure messages, one piece per line with the pause in
// front, such as "[sentence] How are you?".
std::string show(const std::vector<Piece> &pieces) {
    // Indexed by the numeric value of Pause, so the order must match the enumerators, and a new
    // enumerator needs an entry here or the lookup reads past the end.
    static const char *const names[] = {"none", "clause", "sentence", "paragraph"};
    std::string out;
    for (const Piece &p : pieces) {
        out += std::string("[") + names[static_cast<int>(p.pause_before)] + "] " + p.text + "\n";
    }
    return out;
}

// The pause stored with a piece is the one before it, so the first piece in a row has none and a
// sentence end shows up on the piece that follows.
struct SplitCase {
    const char *name;
    std::string text;
    std::vector<Piece> expected;
};

class SplitText : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitText, FindsSentencesAndParagraphs) {
    std::vector<Piece> got = split_text(GetParam().text);
    EXPECT_EQ(got, GetParam().expected) << show(got);
}

// Whitespace inside a piece shrinks to one space, so a single line break does not split, while a
// blank line, even one holding spaces, starts a paragraph. A full stop ends a sentence in "Jones.
// Fine." but not after "Dr." or an initial, nor when a lower-case word follows, as in "U.K. for".
// Marks in a row, such as "?!", and a closing quote stay with the sentence they end. The Chinese
// marks split without a space after them.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitText,
    testing::Values(
        SplitCase{"empty", "", {}}, SplitCase{"only_whitespace", " \n\t\r\n  \n", {}},
        SplitCase{"one_sentence", "Hello there.", {{"Hello there.", Pause::none}}},
        SplitCase{"two_sentences",
                  "Hello there. How are you?",
                  {{"Hello there.", Pause::none}, {"How are you?", Pause::sentence}}},
        SplitCase{"no_final_mark", "One. And then", {{"One.", Pause::none}, {"And then", Pause::sentence}}},
        SplitCase{"paragraphs",
                  "One.\n\nTwo. Three.\n \n\n\tFour.",
                  {{"One.", Pause::none},
                   {"Two.", Pause::paragraph},
                   {"Three.", Pause::sentence},
                   {"Four.", Pause::paragraph}}},
        SplitCase{"crlf_paragraphs", "One.\r\n\r\nTwo.\r\n", {{"One.", Pause::none}, {"Two.", Pause::paragraph}}},
        SplitCase{"wrapped_lines_join", "a line that\nwraps   here.\n", {{"a line that wraps here.", Pause::none}}},
        SplitCase{"abbreviations",
                  "Dr. Smith met Mr. Jones. Fine.",
                  {{"Dr. Smith met Mr. Jones.", Pause::none}, {"Fine.", Pause::sentence}}},
        SplitCase{"initials",
                  "J. R. R. Tolkien lived in the U.K. for years.",
                  {{"J. R. R. Tolkien lived in the U.K. for years.", Pause::none}}},
        SplitCase{
            "decimals", "It costs 3.50 now. Fine.", {{"It costs 3.50 now.", Pause::none}, {"Fine.", Pause::sentence}}},
        SplitCase{"lower_case_follows",
                  "See e.g. this one. And that.",
                  {{"See e.g. this one.", Pause::none}, {"And that.", Pause::sentence}}},
        SplitCase{"quote_then_said",
                  "\"Stop!\" he said. Then he left.",
                  {{"\"Stop!\" he said.", Pause::none}, {"Then he left.", Pause::sentence}}},
        SplitCase{"closing_quote_stays",
                  "She said \"Go.\" Then left.",
                  {{"She said \"Go.\"", Pause::none}, {"Then left.", Pause::sentence}}},
        SplitCase{"mark_runs",
                  "Wait... What?! Yes\u2026 No.",
                  {{"Wait...", Pause::none},
                   {"What?!", Pause::sentence},
                   {"Yes\u2026", Pause::sentence},
                   {"No.", Pause::sentence}}},
        SplitCase{"cjk_needs_no_space",
                  "\u4f60\u597d\u3002\u518d\u89c1\uff01",
                  {{"\u4f60\u597d\u3002", Pause::none}, {"\u518d\u89c1\uff01", Pause::sentence}}},
        SplitCase{"punctuation_alone", "...", {{"...", Pause::none}}}),
    [](const testing::TestParamInfo<SplitCase> &case_info) { return case_info.param.name; });

struct LongCase {
    const char *name;
    std::string text;
    size_t max_bytes;
    // Only the texts; the test derives the pauses, since they follow one rule.
    std::vector<std::string> expected;
};

class SplitLongPiece : public testing::TestWithParam<LongCase> {};

TEST_P(SplitLongPiece, CutsAtTheBestPlaceWithinTheLimit) {
    // The input carries a sentence pause, which lets the test see that the first part keeps the
    // pause of the whole piece.
    std::vector<Piece> got = split_long_piece(Piece{GetParam().text, Pause::sentence}, GetParam().max_bytes);
    std::vector<Piece> expected;
    for (const std::string &text : GetParam().expected) {
        // The list is still empty only for the first text, so that one gets the sentence pause and
        // the later ones get a clause pause.
        expected.push_back(Piece{text, expected.empty() ? Pause::sentence : Pause::clause});
    }
    EXPECT_EQ(got, expected) << show(got);
}

// In clause_then_space the comma gives "alpha beta," and then "gamma delta epsilon" fills 19 of 20
// bytes, as adding "zeta" would make 24. A comma very near the start is passed over: "a," would be
// a tiny piece, so the cut falls at the space after 17 bytes. A character is never divided, so a
// 4-byte one stays whole even with a limit of 1.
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

// Splits on any whitespace, so runs of spaces and line breaks yield no empty words.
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
    // The fixed seed gives the same text on every run, and taking remainders of the raw numbers
    // keeps it the same across standard libraries, which a distribution class would not promise.
    std::mt19937 rng(7);
    const std::vector<std::string> tokens = {"word", "longer", "a",       "Dr.",         "e.g.",   "3.14",
                                             "end.", "What?",  "so,",     "semi;",       "\u2014", "\u00e9t\u00e9.",
                                             "\n",   "\n\n",   "\"Hi!\"", "\u4f60\u3002"};
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += tokens[rng() % tokens.size()];
        // About one token in fifty gets no space after it, so marks and words also run together.
        text += rng() % 50 == 0 ? "" : " ";
        // Happens at i = 0, 5000, 10000 and 15000. A run of 700 letters cannot fit in 40 bytes,
        // which forces cuts inside a word.
        if (i % 5000 == 0) {
            text += std::string(700, 'x') + " ";
        }
    }
    // The small limit makes cuts frequent, and the second is the program's own constant. Both
    // loops split the same text.
    for (size_t max_bytes : {size_t{40}, velto_cli::MAX_PIECE_BYTES}) {
        std::vector<Piece> pieces = split_text(text, max_bytes);
        std::string joined;
        for (const Piece &p : pieces) {
            EXPECT_LE(p.text.size(), max_bytes);
            EXPECT_FALSE(p.text.empty());
            // The added space keeps neighbouring pieces apart for the word count below.
            joined += p.text + " ";
        }
        std::string expected_letters, got_letters;
        for (char c : text) {
            // Whitespace is left out because splitting may shrink or drop it, while every other
            // byte must survive in order.
            if (c != ' ' && c != '\n') {
                expected_letters += c;
            }
        }
        for (char c : joined) {
            // Only spaces are skipped here, so a line break left inside a piece makes the
            // comparison fail.
            if (c != ' ') {
                got_letters += c;
            }
        }
        EXPECT_EQ(got_letters, expected_letters) << "max_bytes " << max_bytes;
        // Cutting a long run adds words, so the count may grow. A smaller count would mean that
        // two words were glued together, which the comparison without spaces cannot notice.
        EXPECT_GE(words_of(joined).size(), words_of(text).size());
    }
}

}  // namespace
