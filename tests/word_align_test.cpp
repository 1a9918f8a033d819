// Matching a piece's text words to the phoneme words espeak-ng gives for it:
// the cases where the two lists differ (numbers, symbols, merged short
// words, unspoken characters), taken from espeak-ng's own output.
#include "word_align.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "codepoints.h"
#include "utf8.h"

namespace {

using velto_test::codepoints_of;

using velto::align_words;
using velto::byte_span;
using velto::find_phoneme_words;
using velto::find_text_words;

// The span counts code points in cps here, not bytes, although its type is byte_span; text words
// use the same type for byte offsets.
std::string utf8_of(const std::vector<int32_t> &cps, byte_span span) {
    std::string out;
    for (size_t i = span.offset; i < span.offset + span.length; ++i) {
        velto::append_utf8(out, static_cast<uint32_t>(cps[i]));
    }
    return out;
}

// Each group as "text words=phoneme words".
std::vector<std::string> aligned(const std::string &text, const std::string &ipa) {
    // The two sides are indexed differently: these spans are byte ranges of the text, those from
    // find_phoneme_words are ranges of code points. align_words takes both lists with what they
    // index, and returns groups that refer to words by position in each list.
    const std::vector<byte_span> words = find_text_words(text);
    const std::vector<int32_t> cps = codepoints_of(ipa);
    const std::vector<byte_span> phoneme_words = find_phoneme_words(cps);
    std::vector<std::string> out;
    for (const velto::word_group &g : align_words(text, words, cps, phoneme_words)) {
        std::string side;
        for (size_t k = 0; k < g.text_count; ++k) {
            // Two steps of lookup: the group gives an index into words, and that span gives the
            // bytes to cut from the text.
            const byte_span &w = words[g.text_first + k];
            side += (k ? " " : "") + text.substr(w.offset, w.length);
        }
        // Added even when one side has no words, so such groups read "Hello=" or "=ɐ" and stay
        // visible in the comparison.
        side += "=";
        for (size_t k = 0; k < g.phoneme_count; ++k) {
            side += (k ? " " : "") + utf8_of(cps, phoneme_words[g.phoneme_first + k]);
        }
        out.push_back(side);
    }
    return out;
}

// One row of the table. In groups the text side has lost its outer punctuation while the phoneme
// side keeps it, as in "there=ðˈɛɹ,".
struct align_case {
    const char *name;
    std::string text;
    std::string ipa;  // as espeak-ng 1.51 gives it for en-us
    std::vector<std::string> groups;
};

class AlignWords : public testing::TestWithParam<align_case> {};

// Compares the groups as strings, so a failure prints the words themselves and not indices.
TEST_P(AlignWords, GroupsTextWordsWithTheirPhonemes) {
    EXPECT_EQ(aligned(GetParam().text, GetParam().ipa), GetParam().groups);
}

// Groups go both ways: "1984" takes three phoneme words and "$3.50" five, while "of the" shares
// the single "ʌvðə". In "dash_is_no_word" the dash yields no text word, so the one phoneme word
// goes to "Hmm well" alone. With no words on either side there are no groups, but if just one side
// has words they still form a group with the other side empty.
INSTANTIATE_TEST_SUITE_P(
    Table, AlignWords,
    testing::Values(
        align_case{"one_to_one", "Hello there,", "həlˈoʊ ðˈɛɹ,", {"Hello=həlˈoʊ", "there=ðˈɛɹ,"}},
        align_case{"numbers_and_money_expand",
                   "In 1984 it cost $3.50 of the money.",
                   "ɪn nˈaɪntiːnhˈʌndɹɪd ˈeɪɾi fˈoːɹ ɪt kˈɔst dˈɑːlɚ θɹˈiː pɔɪnt fˈaɪv zˈiəɹoʊ ʌvðə mˈʌni.",
                   {"In=ɪn", "1984=nˈaɪntiːnhˈʌndɹɪd ˈeɪɾi fˈoːɹ", "it=ɪt", "cost=kˈɔst",
                    "$3.50=dˈɑːlɚ θɹˈiː pɔɪnt fˈaɪv zˈiəɹoʊ", "of the=ʌvðə", "money=mˈʌni."}},
        align_case{"initials_and_a_merge",
                   "I am at the U.S.A. now",
                   "aɪɐm æt ðə jˌuːˌɛsˈeɪ nˈaʊ",
                   {"I am=aɪɐm", "at=æt", "the=ðə", "U.S.A=jˌuːˌɛsˈeɪ", "now=nˈaʊ"}},
        align_case{
            "telephone_number",
            "Call me at 555-1234 tomorrow",
            "kˈɔːl mˌiː æt fˈaɪvhˈʌndɹɪd fˈɪfti fˈaɪv dˈæʃ wˈʌn θˈaʊzənd tˈuːhˈʌndɹɪd θˈɜːɾi fˈoːɹ təmˈɑːɹoʊ",
            {"Call=kˈɔːl", "me=mˌiː", "at=æt",
             "555-1234=fˈaɪvhˈʌndɹɪd fˈɪfti fˈaɪv dˈæʃ wˈʌn θˈaʊzənd tˈuːhˈʌndɹɪd θˈɜːɾi fˈoːɹ", "tomorrow=təmˈɑːɹoʊ"}},
        align_case{
            "time_and_ordinal",
            "It's 3:45 pm on the 2nd of May,",
            "ɪts θɹˈiː fˈoːɹɾi fˈaɪv pˌiːˈɛm ɔnðə sˈɛkənd ʌv mˈeɪ,",
            {"It's=ɪts", "3:45=θɹˈiː fˈoːɹɾi fˈaɪv", "pm=pˌiːˈɛm", "on the=ɔnðə", "2nd=sˈɛkənd", "of=ʌv", "May=mˈeɪ,"}},
        align_case{"titles_merge_with_names",
                   "Dr. Smith and Mrs. Jones went to the shop & bought 12 eggs",
                   "dˈɑːktɚsmˈɪθ ænd mˈɪsɪzdʒˈoʊnz wɛnt tə ðə ʃˈɑːp ænd bˈɔːt twˈɛlv ˈɛɡz",
                   {"Dr Smith=dˈɑːktɚsmˈɪθ", "and=ænd", "Mrs Jones=mˈɪsɪzdʒˈoʊnz", "went=wɛnt", "to=tə", "the=ðə",
                    "shop=ʃˈɑːp", "&=ænd", "bought=bˈɔːt", "12=twˈɛlv", "eggs=ˈɛɡz"}},
        align_case{"percent_and_pounds",
                   "The 100% cotton shirt costs £20",
                   "ðə wˈʌnhˈʌndɹɪd pɚsˈɛnt kˈɑːʔn̩ ʃˈɜːt kˈɔsts pˈaʊnd twˈɛnti",
                   {"The=ðə", "100%=wˈʌnhˈʌndɹɪd pɚsˈɛnt", "cotton=kˈɑːʔn̩", "shirt=ʃˈɜːt", "costs=kˈɔsts",
                    "£20=pˈaʊnd twˈɛnti"}},
        align_case{"emoji_said_by_name",
                   "maybe 😀 not",
                   "mˈeɪbiː ɡɹˈɪnɪŋ fˈeɪs nˈɑːt",
                   {"maybe=mˈeɪbiː", "😀=ɡɹˈɪnɪŋ fˈeɪs", "not=nˈɑːt"}},
        align_case{"dash_is_no_word", "Hmm... well —", "həmwˈɛl", {"Hmm well=həmwˈɛl"}},
        align_case{"nothing_said", "( ... )", "", {}}, align_case{"phonemes_without_words", "...", "ɐ", {"=ɐ"}},
        align_case{"word_without_phonemes", "Hello", "", {"Hello="}}),
    velto_test::CaseName());

TEST(FindTextWords, TrimsPunctuationAndKeepsSpokenSymbols) {
    // Covers each kind of trimming: brackets, quotes and the two-byte guillemets go from the ends
    // of a word, the dash and the lone dots yield no word at all, and "&" and the percent sign
    // stay because they are spoken. The point inside "3.5%" is not at an end and stays too.
    const std::string text = "(Hello,  \"world\")  — & 3.5% «oui» ...";
    std::vector<std::string> got;
    for (const byte_span &w : find_text_words(text)) {
        // Cutting by the byte span also checks its bounds: an offset that landed inside a
        // guillemet would leave a stray byte before "oui".
        got.push_back(text.substr(w.offset, w.length));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Hello", "world", "&", "3.5%", "oui"}));
}

}  // namespace
