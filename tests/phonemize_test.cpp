// The phonemizer: the decode-and-filter of one clause, and phonemize_text
// against the real espeak-ng.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "case_name.h"
#include "phonemizer/phoneme_clause.h"
#include "utf8.h"
#include "velto.h"

namespace {

using Codepoints = std::vector<int32_t>;

// Filters one clause from position 0 and returns just what was stored. The buffer holds 64 entries
// whatever max says, so max must not exceed 64. It starts out filled with -1, which no codepoint
// equals, so an entry counted but not written shows up in the comparison.
Codepoints filter_clause(const std::string &phonemes, int max = 64) {
    Codepoints out(64, -1);
    const int count = velto::append_clause_phonemes(phonemes.c_str(), out.data(), 0, max);
    out.resize(count);
    return out;
}

// The phonemes are raw bytes, so a case can hold broken UTF-8; the expected values are the
// codepoints left after decoding and dropping.
struct ClauseCase {
    const char *name;
    std::string phonemes;
    Codepoints expected;
};

class ClauseFilter : public testing::TestWithParam<ClauseCase> {};

TEST_P(ClauseFilter, DecodesAndDrops) { EXPECT_EQ(filter_clause(GetParam().phonemes), GetParam().expected); }

// In the nested case the first closing parenthesis ends the skipping, so the second one is
// ordinary text and stays. A sequence cut short keeps the bits it had: E2 82 gives 0x2000 + 0x80 =
// 0x2080. Continuation bytes are masked, not checked: C3 41 gives 0xC0 + 0x01 = 0xC1, and the A is
// used up. The joiner case is written as separate literals because a hex escape runs on through
// following hex digits, and b and c are such digits.
INSTANTIATE_TEST_SUITE_P(
    Phonemize, ClauseFilter,
    testing::Values(ClauseCase{"ascii", "ab c", {'a', 'b', ' ', 'c'}},
                    ClauseCase{"multibyte", "\xCA\x83\xE2\x80\x8B\xF0\x9F\x98\x80", {0x283, 0x200B, 0x1F600}},
                    ClauseCase{"language_switch_marker", "a(en)b", {'a', 'b'}},
                    ClauseCase{"parentheses_do_not_nest", "((x))y", {')', 'y'}},
                    ClauseCase{"unclosed_parenthesis_drops_rest", "ab(cd", {'a', 'b'}},
                    ClauseCase{"joiner_and_bom_dropped",
                               "a\xE2\x80\x8D"
                               "b\xEF\xBB\xBF"
                               "c",
                               {'a', 'b', 'c'}},
                    ClauseCase{"lone_byte_stands_for_itself", "a\xFF\x80", {'a', 0xFF, 0x80}},
                    ClauseCase{"lone_byte_inside_parentheses_dropped", "(\xFF)z", {'z'}},
                    ClauseCase{"sequence_cut_by_nul", "a\xE2\x82", {'a', (0x2 << 12) | (0x2 << 6)}},
                    ClauseCase{"continuation_bits_not_tested", "\xC3\x41", {(0x3 << 6) | 0x01}}),
    velto_test::CaseName());

// Starts at position 2 with capacity 4, so two of the six letters fit. The return value is the new
// end position, 4, and not the number of letters offered. The entries before the start and from
// the capacity on must still hold -1. With capacity 0 nothing is stored and the count stays 0.
TEST(Phonemize, ClauseFilterStopsStoringAtCapacityButKeepsDecoding) {
    Codepoints out(8, -1);
    EXPECT_EQ(velto::append_clause_phonemes("abcdef", out.data(), 2, 4), 4);
    EXPECT_EQ(out, (Codepoints{-1, -1, 'a', 'b', -1, -1, -1, -1}));
    EXPECT_EQ(velto::append_clause_phonemes("abc", out.data(), 0, 0), 0);
}

// A lead byte that announces four bytes is followed by one continuation byte and then the NUL. The
// decoder reports 2 bytes used and puts 0x1F in its place at bit 12, without reaching the 0x41
// behind the NUL. At the NUL itself it returns 0, which tells a caller to stop.
TEST(Phonemize, DecodeNeverReadsPastNul) {
    const unsigned char text[] = {0xF0, 0x9F, 0x00, 0x41};
    int32_t c = 0;
    EXPECT_EQ(velto::decode_utf8(text, &c), 2);
    EXPECT_EQ(c, (0x1F << 12));
    EXPECT_EQ(velto::decode_utf8(text + 2, &c), 0);
}

// Every test starts and ends with the phonemizer stopped.
class PhonemizeText : public testing::Test {
protected:
    // Each test gets a freshly started phonemizer, so no voice chosen by an earlier test carries
    // over.
    void SetUp() override { ASSERT_EQ(phonemize_init(nullptr), 0); }
    void TearDown() override { phonemize_terminate(); }

    // Allocates one entry more than the capacity it passes on; that entry must still be -1
    // afterwards, which catches a write just past the end. A negative count is reported and then
    // treated as empty, so the resize stays valid.
    static Codepoints phonemize(const char *voice, const std::string &text, int max = MAX_SYNTH_SYMBOLS) {
        Codepoints out(max + 1, -1);
        const int count = phonemize_text(voice, text.c_str(), out.data(), max);
        EXPECT_GE(count, 0);
        EXPECT_EQ(out[max], -1) << "wrote past the capacity";
        out.resize(count < 0 ? 0 : count);
        return out;
    }
};

TEST_F(PhonemizeText, ClausesAreConcatenatedWithNothingBetween) {
    const Codepoints hello = phonemize("en-us", "Hello.");
    const Codepoints world = phonemize("en-us", "World.");
    ASSERT_FALSE(hello.empty());
    ASSERT_FALSE(world.empty());
    Codepoints both = hello;
    both.insert(both.end(), world.begin(), world.end());
    // Equality with the two separate results rules out a separator between clauses and also a lost
    // or repeated clause.
    EXPECT_EQ(phonemize("en-us", "Hello. World."), both);
}

TEST_F(PhonemizeText, CapacityCutsTheResultInOrder) {
    const Codepoints full = phonemize("en-us", "Hello there, how are you today?");
    const int n = static_cast<int>(full.size());
    ASSERT_GT(n, 4);
    // A capacity of exactly n must not lose the last codepoint; with n - 3 the result is the same
    // sequence without its last three.
    EXPECT_EQ(phonemize("en-us", "Hello there, how are you today?", n), full);
    EXPECT_EQ(phonemize("en-us", "Hello there, how are you today?", n - 3), Codepoints(full.begin(), full.end() - 3));
    EXPECT_TRUE(phonemize("en-us", "Hello there, how are you today?", 0).empty());
    EXPECT_EQ(phonemize("en-us", ""), Codepoints{});
}

TEST_F(PhonemizeText, OnlyTheFirst8191BytesAreSpoken) {
    std::string text = " ";  // so that byte 8191 ends a sentence: 8190 is 1170 * 7
    while (text.size() < 9000) {
        text += "Go on. ";
    }
    // Large enough that the byte limit does the cutting, not the output capacity. If the capacity
    // were the limit, both results in the last comparison would be full and equally long, and it
    // would fail.
    constexpr int room = 16384;
    const Codepoints cut = phonemize("en-us", text.substr(0, 8191), room);
    EXPECT_EQ(phonemize("en-us", text, room), cut);
    // Shows that the text between byte 8000 and byte 8191 is spoken too, so the limit does not lie
    // lower than the name of the test says.
    EXPECT_GT(cut.size(), phonemize("en-us", text.substr(0, 8000), room).size());
}

TEST_F(PhonemizeText, LanguageSwitchMarkersAreDropped) {
    const Codepoints out = phonemize("fr", "Hello weekend football");
    ASSERT_FALSE(out.empty());
    for (int32_t c : out) {
        EXPECT_NE(c, '(');
        EXPECT_NE(c, ')');
    }
    // The words around the marker are kept: "weekend" is spoken as English.
    const std::u32string expected_w = U"wiːkˈɛnd";
    // Copied into a u32string so that find can look for the English phonemes as one unbroken run.
    const std::u32string got(out.begin(), out.end());
    EXPECT_NE(got.find(expected_w), std::u32string::npos);
}

TEST_F(PhonemizeText, VoicesAlternateFreely) {
    const Codepoints english = phonemize("en-us", "Hund");
    const Codepoints german = phonemize("de", "Hund");
    EXPECT_NE(english, german);
    // The third call returns to the first voice, so a phonemizer that kept the German one selected
    // would fail here.
    EXPECT_EQ(phonemize("en-us", "Hund"), english);
}

struct RefusedVoice {
    const char *name;
    std::string voice;
};

// Takes its start and stop from PhonemizeText and adds the parameter through the interface class,
// since TestWithParam would bring in a second testing::Test base.
class RefusedVoices : public PhonemizeText, public testing::WithParamInterface<RefusedVoice> {};

// Unknown names fail as espeak-ng reports them; names that would overflow
// espeak-ng, read outside its data or start mbrola are refused before it.
TEST_P(RefusedVoices, FailWithTheirLine) {
    int32_t out[8];
    velto_test::CaptureStderr capture;
    EXPECT_EQ(phonemize_text(GetParam().voice.c_str(), "hello", out, 8), -1);
    // The message must repeat the name exactly as it was given, even when it is empty or 63 bytes
    // long.
    EXPECT_EQ(capture.text(), "Failed to set espeak voice: " + GetParam().voice + "\n");
}

INSTANTIATE_TEST_SUITE_P(Phonemize, RefusedVoices,
                         testing::Values(RefusedVoice{"unknown", "xx-nowhere"}, RefusedVoice{"empty", ""},
                                         RefusedVoice{"long_variant", "en+" + std::string(40, 'k')},
                                         RefusedVoice{"stacked_variants", "en" + std::string(20 * 3, '+')},
                                         RefusedVoice{"variant_outside_data", "en-us+../../../etc/passwd"},
                                         RefusedVoice{"mbrola", "mb-en1"}),
                         velto_test::CaseName());

// espeak-ng keeps memory for every voice selection; a host that speaks
// with one voice for days must not grow. LeakSanitizer (the sanitizer
// build) reports what the repeated calls would keep.
TEST_F(PhonemizeText, RepeatedCallsWithOneVoiceKeepNothing) {
    const Codepoints first = phonemize("en-us", "Hello there, how are you?");
    for (int call = 0; call < 400; ++call) {
        ASSERT_EQ(phonemize("en-us", "Hello there, how are you?"), first) << "call " << call;
    }
    // Another voice in between forces a real change of selection and back, which the 400 equal
    // calls before it do not.
    phonemize("de", "Guten Tag");
    EXPECT_EQ(phonemize("en-us", "Hello there, how are you?"), first);
}

// A refused name must leave the phonemizer usable: the same text has to give the same phonemes
// before and after it, with no new init.
TEST_F(PhonemizeText, SpeaksAsBeforeAfterARefusal) {
    const Codepoints before = phonemize("en-us", "hello");
    int32_t out[8];
    velto_test::CaptureStderr capture;
    EXPECT_EQ(phonemize_text("xx-nowhere", "hello", out, 8), -1);
    capture.text();
    EXPECT_EQ(phonemize("en-us", "hello"), before);
}

TEST(PhonemizeLifecycle, TextBeforeInitAndAfterTerminateFails) {
    int32_t out[8];
    // The first round meets a phonemizer that has not been started in this test, the second one
    // that has been started and terminated; both must fail with the same line.
    for (int round = 0; round < 2; ++round) {
        velto_test::CaptureStderr capture;
        EXPECT_EQ(phonemize_text("en-us", "hello", out, 8), -1);
        EXPECT_EQ(capture.text(), "espeak-ng not initialized\n");
        ASSERT_EQ(phonemize_init(nullptr), 0);
        phonemize_terminate();
    }
}

TEST(PhonemizeLifecycle, TerminateWithoutInitDoesNothingAndInitTwiceIsHarmless) {
    phonemize_terminate();
    phonemize_terminate();
    ASSERT_EQ(phonemize_init(nullptr), 0);
    // Already initialised: the path is ignored, even one without data.
    EXPECT_EQ(phonemize_init("/nonexistent"), 0);
    int32_t out[8];
    // Speech after the second init shows that the data from the first one is still in use.
    EXPECT_GT(phonemize_text("en-us", "hello", out, 8), 0);
    phonemize_terminate();
}

// mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
// array and not a pointer to a literal. The directory stays until the caller removes it.
std::string make_empty_dir() {
    char pattern[] = "/tmp/velto-empty-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// espeak-ng ends the process for a directory without its data, and replaces
// a missing one with its default; both are refused before espeak-ng runs.
TEST(PhonemizeDataPath, PathsWithoutDataAreRefused) {
    const std::string empty = make_empty_dir();
    // 5 + 200 = 205 bytes, above the limit of 144. The directory does not exist either, so the
    // message expected below also fixes that the length is reported ahead of the missing data.
    const std::string too_long = "/tmp/" + std::string(200, 'x');
    // An existing but empty directory, a path that does not exist, and a regular file: three
    // different ways of holding no data, with one message for all of them.
    for (const std::string &path : {empty, std::string("/nonexistent/espeak"), std::string("/etc/hostname")}) {
        velto_test::CaptureStderr capture;
        EXPECT_EQ(phonemize_init(path.c_str()), -1) << path;
        EXPECT_EQ(capture.text(), "No espeak-ng data in " + path + "\n");
    }
    velto_test::CaptureStderr capture;
    EXPECT_EQ(phonemize_init(too_long.c_str()), -1);
    EXPECT_EQ(capture.text(), "espeak-ng data path too long (at most 144 bytes): " + too_long + "\n");
    // rmdir removes only an empty directory, which this one still is if the refused init wrote
    // nothing into it.
    rmdir(empty.c_str());
}

TEST(PhonemizeDataPath, DataDirectoryOrItsParentIsAccepted) {
    // The test needs the espeak-ng data installed in this system directory; with the data
    // elsewhere, the assertion on init fails.
    const std::string data = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
    for (const std::string &path : {data, std::string("/usr/lib/x86_64-linux-gnu")}) {
        ASSERT_EQ(phonemize_init(path.c_str()), 0) << path;
        int32_t out[8];
        EXPECT_GT(phonemize_text("en-us", "hello", out, 8), 0);
        // Needed inside the loop: an init on a running phonemizer ignores its path, so without
        // this the second path would pass untested.
        phonemize_terminate();
    }
}

}  // namespace
