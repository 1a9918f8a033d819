// Reading SSML into what it asks to be said: each element and attribute as
// a row of a table, where the document's bytes land, and the documents that
// must be refused whole.
#include "ssml/ssml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "ssml/ssml_values.h"

namespace {

using velto::ssml_document;
using velto::ssml_item;
using velto::ssml_item_kind;

// One line per item: its kind, its text and, where it is not the
// document's own, its style.
std::string show(const ssml_document &doc) {
    static const char *const strengths[] = {"none", "x-weak", "weak", "medium", "strong", "x-strong"};
    std::string out;
    for (const ssml_item &item : doc.items) {
        switch (item.kind) {
            case ssml_item_kind::text:
                out += "text(" + item.text + ")";
                break;
            case ssml_item_kind::spelled:
                out += "spell(" + item.text + ")";
                break;
            case ssml_item_kind::phonemes:
                out += "ipa(" + item.text + ")";
                break;
            case ssml_item_kind::pause:
                out += item.pause_ms >= 0 ? "break(" + std::to_string(item.pause_ms) + "ms)"
                                          : std::string("break(") + strengths[static_cast<int>(item.strength)] + ")";
                break;
            case ssml_item_kind::sentence:
                out += "|s";
                break;
            case ssml_item_kind::paragraph:
                out += "|p";
                break;
            case ssml_item_kind::mark:
                out += "mark(" + item.text + ")";
                break;
        }
        const velto::ssml_style &style = doc.styles.at(item.style);
        char buffer[64];
        if (style.rate != 1.0 || style.volume != 1.0) {
            std::snprintf(buffer, sizeof buffer, "@r%.3g,v%.3g", style.rate, style.volume);
            out += buffer;
        }
        if (!style.voice.empty()) {
            out += "@voice=" + style.voice;
        }
        if (!style.lang.empty()) {
            out += "@lang=" + style.lang;
        }
        out += "\n";
    }
    return out;
}

std::string speak(const std::string &inner) { return "<speak>" + inner + "</speak>"; }

struct ReadCase {
    const char *name;
    std::string document;
    std::string expected;
    const char *lang = "en-us";
};

class ReadSsml : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSsml, SaysWhatTheDocumentAsks) {
    ssml_document doc;
    const velto::ssml_result result = velto::read_ssml(GetParam().document, GetParam().lang, doc);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(show(doc), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadSsml,
    testing::Values(
        ReadCase{"plain_text", speak("Hello there."), "text(Hello there.)\n"},
        ReadCase{"declaration_and_namespace",
                 "<?xml version=\"1.0\"?>\n<speak version=\"1.1\" xmlns=\"http://www.w3.org/2001/10/synthesis\" "
                 "xml:lang=\"en-GB\">Hi</speak>",
                 "text(Hi)@lang=en-GB\n"},
        ReadCase{"entities_cdata_and_references", speak("a &lt; b &amp; &#x263A; <![CDATA[<c>]]> &quot;&apos;&gt;"),
                 "text(a < b & \u263A <c> \"'>)\n"},
        ReadCase{"comments_and_instructions", speak("one<!-- not spoken --> two<?pi x?>"), "text(one two)\n"},
        ReadCase{"white_space_between_elements_says_nothing", speak("\n  <p>A</p>\n  <p>B</p>\n"),
                 "|p\ntext(A)\n|p\n|p\ntext(B)\n|p\n"},
        ReadCase{"sentences", speak("<s>One</s><s>Two</s>"), "|s\ntext(One)\n|s\n|s\ntext(Two)\n|s\n"},
        ReadCase{"break_times", speak("a<break time=\"500ms\"/>b<break time=\"1.5s\"/>c<break time=\" 2s \"/>"),
                 "text(a)\nbreak(500ms)\ntext(b)\nbreak(1500ms)\ntext(c)\nbreak(2000ms)\n"},
        ReadCase{"break_strengths", speak("<break/><break strength=\"none\"/><break strength=\"x-strong\"/>"),
                 "break(medium)\nbreak(none)\nbreak(x-strong)\n"},
        ReadCase{"break_time_wins_over_strength", speak("<break strength=\"weak\" time=\"20ms\"/>"), "break(20ms)\n"},
        ReadCase{"break_held_to_ten_seconds", speak("<break time=\"99999999s\"/>"), "break(10000ms)\n"},
        ReadCase{"bad_break_time_falls_back_to_strength", speak("<break time=\"soon\" strength=\"strong\"/>"),
                 "break(strong)\n"},
        ReadCase{"prosody_rate_forms",
                 speak("<prosody rate=\"50%\">a</prosody><prosody rate=\"x-fast\">b</prosody>"
                       "<prosody rate=\"+50%\">c</prosody><prosody rate=\"0.8\">d</prosody>"),
                 "text(a)@r0.5,v1\ntext(b)@r2,v1\ntext(c)@r1.5,v1\ntext(d)@r0.8,v1\n"},
        ReadCase{"prosody_nests_relative_to_its_parent",
                 speak("<prosody rate=\"50%\">a<prosody rate=\"50%\">b</prosody><prosody rate=\"fast\">c</prosody>"
                       "</prosody>"),
                 "text(a)@r0.5,v1\ntext(b)@r0.25,v1\ntext(c)@r1.5,v1\n"},
        ReadCase{"prosody_held_to_limits", speak("<prosody rate=\"1%\">a</prosody><prosody rate=\"900%\">b</prosody>"),
                 "text(a)@r0.25,v1\ntext(b)@r4,v1\n"},
        ReadCase{"prosody_volume",
                 speak("<prosody volume=\"silent\">a</prosody><prosody volume=\"-6dB\">b</prosody>"
                       "<prosody volume=\"+60dB\">c</prosody>"),
                 "text(a)@r1,v0\ntext(b)@r1,v0.501\ntext(c)@r1,v4\n"},
        ReadCase{"prosody_values_it_does_not_know_change_nothing",
                 speak("<prosody rate=\"quick\" volume=\"11\" pitch=\"+10%\">a</prosody>"), "text(a)\n"},
        ReadCase{"emphasis", speak("<emphasis>a</emphasis><emphasis level=\"reduced\">b</emphasis>"),
                 "text(a)@r0.92,v1.19\ntext(b)@r1.1,v0.708\n"},
        ReadCase{"same_style_joins_one_text", speak("a <emphasis level=\"none\">b</emphasis> <foo>c</foo>"),
                 "text(a b c)\n"},
        ReadCase{"unknown_element_spoken", speak("<foo bar=\"1\">inside</foo>"), "text(inside)\n"},
        ReadCase{"unspoken_elements",
                 speak("<desc>no</desc><meta name=\"x\"/><metadata><a>no</a></metadata>"
                       "<lexicon uri=\"http://x/l.pls\"/>yes"),
                 "text(yes)\n"},
        ReadCase{"audio_speaks_its_fallback", speak("<audio src=\"http://x/a.wav\">fallback<desc>no</desc></audio>"),
                 "text(fallback)\n"},
        ReadCase{"sub", speak("I use <sub alias=\"World Wide Web\">WWW</sub> daily"),
                 "text(I use World Wide Web daily)\n"},
        ReadCase{"sub_without_alias_speaks_its_text", speak("<sub>WWW</sub>"), "text(WWW)\n"},
        ReadCase{"phoneme",
                 speak("<phoneme alphabet=\"ipa\" ph=\"t\u0259\u02c8m\u0251\u02d0to\u028a\">tomato</phoneme>"),
                 "ipa(t\u0259\u02c8m\u0251\u02d0to\u028a)\n"},
        ReadCase{"phoneme_without_alphabet_is_ipa", speak("<phoneme ph=\"a\">x</phoneme>"), "ipa(a)\n"},
        ReadCase{"phoneme_in_another_alphabet_speaks_its_text",
                 speak("<phoneme alphabet=\"x-sampa\" ph=\"t@\">tomato</phoneme>"), "text(tomato)\n"},
        ReadCase{"mark", speak("a<mark name=\"here\"/>b<mark/>"), "text(a)\nmark(here)\ntext(b)\n"},
        ReadCase{"voice_and_lang",
                 speak("<voice name=\"velto-en-us\">a<lang xml:lang=\"de\">b</lang></voice>"
                       "<voice languages=\"fr ca\">c</voice>"),
                 "text(a)@voice=velto-en-us\ntext(b)@voice=velto-en-us@lang=de\ntext(c)@lang=fr\n"},
        ReadCase{"say_as_characters", speak("<say-as interpret-as=\"characters\"> abc </say-as>"), "spell(abc)\n"},
        ReadCase{"say_as_spell_out_and_digits",
                 speak("<say-as interpret-as=\"spell-out\">NASA</say-as><say-as interpret-as=\"digits\">123</say-as>"),
                 "spell(NASA)\nspell(123)\n"},
        ReadCase{"say_as_cardinal_joins_the_text", speak("Call <say-as interpret-as=\"cardinal\">12</say-as> now"),
                 "text(Call 12 now)\n"},
        ReadCase{"say_as_ordinal",
                 speak("<say-as interpret-as=\"ordinal\">1</say-as> <say-as interpret-as=\"ordinal\">12</say-as> "
                       "<say-as interpret-as=\"ordinal\">23</say-as> <say-as interpret-as=\"ordinal\">111</say-as>"),
                 "text(1st 12th 23rd 111th)\n"},
        ReadCase{"say_as_ordinal_in_german_as_written", speak("<say-as interpret-as=\"ordinal\">3</say-as>"),
                 "text(3)\n", "de"},
        ReadCase{"say_as_telephone", speak("<say-as interpret-as=\"telephone\">+1 (555) 123-4567</say-as>"),
                 "spell(+1)\nbreak(weak)\nspell(555)\nbreak(weak)\nspell(123)\nbreak(weak)\nspell(4567)\n"},
        ReadCase{"say_as_dates",
                 speak("<say-as interpret-as=\"date\" format=\"ymd\">2024-03-05</say-as>. "
                       "<say-as interpret-as=\"date\" format=\"dmy\">1/2/2003</say-as>. "
                       "<say-as interpret-as=\"date\">12/31</say-as>. "
                       "<say-as interpret-as=\"date\" format=\"dm\">13/13</say-as>."),
                 "text(March 5th 2024. 1st February 2003. 12/31. 13/13.)\n"},
        ReadCase{"say_as_date_follows_xml_lang",
                 speak("<s xml:lang=\"de\"><say-as interpret-as=\"date\" format=\"dmy\">5.3.2024</say-as></s>"),
                 "|s@lang=de\ntext(5.3.2024)@lang=de\n|s@lang=de\n"},
        ReadCase{"say_as_unknown_reads_as_written", speak("<say-as interpret-as=\"currency\">$5</say-as>"),
                 "text($5)\n"},
        ReadCase{"elements_inside_say_as_sub_phoneme_are_inert",
                 speak("<sub alias=\"x\">a<break/>b</sub><say-as interpret-as=\"characters\">a<b>c</b></say-as>"),
                 "text(x)\nspell(ac)\n"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + speak("Hi"), "text(Hi)\n"},
        ReadCase{"declared_encoding_is_ignored",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><speak>\xC3\xA9</speak>", "text(\xC3\xA9)\n"},
        ReadCase{"empty_speak", speak(""), ""}),
    velto_test::CaseName());

struct RefusedCase {
    const char *name;
    std::string document;
    std::string error;  // the start of the message
};

class RefusedSsml : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSsml, IsAnErrorWithItsPlaceAndNothingToSay) {
    ssml_document doc;
    const velto::ssml_result result = velto::read_ssml(GetParam().document, "en-us", doc);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.substr(0, GetParam().error.size()), GetParam().error) << result.error;
    EXPECT_TRUE(doc.items.empty());
}

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "<p>";
    }
    s += "deep";
    for (int i = 0; i < depth; ++i) {
        s += "</p>";
    }
    return s;
}

const std::string BILLION_LAUGHS =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE speak [\n <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    "]>\n<speak>&lol2;</speak>";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSsml,
    testing::Values(
        RefusedCase{"not_xml", "Hello there.", "SSML line 1, column 1: syntax error"},
        RefusedCase{"empty", "", "SSML line 1, column 1: no element found"},
        RefusedCase{"unclosed", "<speak>Hello <s>there", "SSML line 1, column 22: no element found"},
        RefusedCase{"wrong_nesting", "<speak>\n<s><p>x</s></p></speak>", "SSML line 2, column 10: mismatched tag"},
        RefusedCase{"text_after_root", "<speak>a</speak>b", "SSML line 1, column 17: junk after document element"},
        RefusedCase{"billion_laughs", BILLION_LAUGHS, "SSML line 3, column 15: entity declarations are refused"},
        RefusedCase{"external_entity", "<!DOCTYPE speak [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><speak>&x;</speak>",
                    "SSML line 1, column 56: entity declarations are refused"},
        RefusedCase{"undefined_entity", speak("&nbsp;"), "SSML line 1, column 8: undefined entity"},
        RefusedCase{"external_dtd_entity", "<!DOCTYPE speak SYSTEM \"http://x/ssml.dtd\"><speak>&x;</speak>",
                    "SSML line 1, column 51: undefined entity &x;"},
        RefusedCase{"too_deep", speak(nested(velto::MAX_SSML_DEPTH)),
                    "SSML line 1, column 197: elements nested deeper than 64"},
        RefusedCase{"huge_attribute",
                    speak("<phoneme ph=\"" + std::string(velto::MAX_SSML_ATTRIBUTE_BYTES + 1, 'a') + "\">x</phoneme>"),
                    "SSML line 1, column 8: attribute ph of <phoneme> is longer than 1024 bytes"},
        RefusedCase{"invalid_utf8", speak("caf\xC3"), "SSML line 1, column 11: not well-formed"},
        RefusedCase{"overlong_utf8", speak("\xC0\xAF"), "SSML line 1, column 8: not well-formed"},
        RefusedCase{"surrogate_utf8", speak("\xED\xA0\x80"), "SSML line 1, column 8: not well-formed"},
        RefusedCase{"nul_byte", std::string("<speak>a\0b</speak>", 18), "SSML line 1, column 9: not well-formed"},
        RefusedCase{"bad_character_reference", speak("&#0;"), "SSML line 1, column 8: reference to invalid character"},
        RefusedCase{"too_long", speak(std::string(velto::MAX_SSML_BYTES, 'a')),
                    "SSML document is longer than 4 MiB, the most velto reads"}),
    velto_test::CaseName());

TEST(ReadSsml, DepthUpToTheLimitIsRead) {
    ssml_document doc;
    const velto::ssml_result result = velto::read_ssml(speak(nested(velto::MAX_SSML_DEPTH - 1)), "en", doc);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(doc.items.size(), 2u * (velto::MAX_SSML_DEPTH - 1) + 1);
}

// Each item knows the bytes of the document it stands for, so that word
// timings and marks point into the document.
TEST(ReadSsml, ItemsPointIntoTheDocument) {
    const std::string document = "<speak>Tom &amp; <b>Jerry</b><mark name=\"m\"/> <sub alias=\"ok\">OK!</sub></speak>";
    ssml_document doc;
    ASSERT_TRUE(velto::read_ssml(document, "en", doc).ok);
    ASSERT_EQ(show(doc), "text(Tom & Jerry)\nmark(m)\ntext( ok)\n");
    const ssml_item &text = doc.items[0];
    EXPECT_EQ(document.substr(text.doc_offset, text.doc_length), "Tom &amp; <b>Jerry");
    // Bytes copied as written map one to one; an entity maps as a whole.
    EXPECT_EQ(velto::ssml_doc_offset(text, 0), document.find("Tom"));
    EXPECT_EQ(velto::ssml_doc_offset(text, 2), document.find("Tom") + 2);
    EXPECT_EQ(velto::ssml_doc_offset(text, 4), document.find("&amp;"));
    EXPECT_EQ(velto::ssml_doc_offset(text, 6), document.find("Jerry"));
    EXPECT_EQ(velto::ssml_doc_offset(text, text.text.size()), document.find("Jerry") + 5);
    EXPECT_EQ(doc.items[1].doc_offset, document.find("<mark"));
    // An alias stands for the text it replaces, each of its words for all of it.
    EXPECT_EQ(velto::ssml_doc_offset(doc.items[2], 1), document.find("OK!"));
    EXPECT_EQ(velto::ssml_doc_offset(doc.items[2], 3), document.find("OK!") + 3);
    EXPECT_EQ(velto::ssml_doc_range(doc.items[2], 2, 3),
              std::make_pair(document.find("OK!"), document.find("OK!") + 3));
    EXPECT_EQ(velto::ssml_doc_range(text, 0, 3), std::make_pair(document.find("Tom"), document.find("Tom") + 3));
    EXPECT_EQ(velto::ssml_doc_range(text, 4, 5), std::make_pair(document.find("&amp;"), document.find("&amp;") + 5));
}

TEST(ReadSsml, IgnoredValuesAreWarnedOfOnce) {
    ssml_document doc;
    const velto::ssml_result result = velto::read_ssml(
        speak("<prosody pitch=\"high\">a</prosody><prosody pitch=\"low\">b</prosody><foo/><break time=\"x\"/>"), "en",
        doc);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"<break time=\"x\"> is not a time; its strength used",
                                                         "<foo> is not an SSML element velto knows; its text is spoken",
                                                         "<prosody pitch> is not supported; ignored"}));
}

}  // namespace
