// The configuration reader: what a file yields in the record, where the
// reading ends early, and which paths are refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "case_name.h"
#include "test_text.h"
#include "velto.h"
#include "voice_config.h"

namespace {

// Feeds texts and paths to parse_model_config and checks its status, what it prints to stderr and
// the whole record it leaves. For the table rows, read_text writes the bytes to a scratch file,
// read_path captures stderr around the call, and expect_record compares the result with the
// defaults plus the row's differences. Each record handed to the reader starts as garbage, so a
// field left unset shows up. Separate tests cover the speaker count, a full map, paths that are
// missing or not regular files, and null arguments.
struct entry {
    int32_t codepoint;
    std::vector<int64_t> ids;
};

// A record described by what differs from the defaults.
struct expected {
    // The defaults are also what a refused file must leave: rows with status -1 expect {}. Rows
    // name members with designated initializers, which must follow the order of declaration here.
    std::string voice = "en-us";
    float noise_scale = 0.667f;
    float length_scale = 1.0f;
    float noise_w = 0.8f;
    int32_t sample_rate = 22050;
    int32_t num_speakers = 0;
    std::vector<entry> entries = {};
};

void expect_record(const model_config &actual, const expected &want) {
    // strnlen keeps the read inside the array even if the terminator is missing; the next check
    // then reports that it is.
    EXPECT_EQ(std::string(actual.espeak_voice, strnlen(actual.espeak_voice, sizeof actual.espeak_voice)), want.voice);
    EXPECT_LT(strnlen(actual.espeak_voice, sizeof actual.espeak_voice), sizeof actual.espeak_voice);
    EXPECT_EQ(actual.noise_scale, want.noise_scale);
    EXPECT_EQ(actual.length_scale, want.length_scale);
    EXPECT_EQ(actual.noise_w, want.noise_w);
    EXPECT_EQ(actual.sample_rate, want.sample_rate);
    EXPECT_EQ(actual.num_speakers, want.num_speakers);
    // A fatal check, because the loop below takes its index from the expected entries. It returns
    // from this helper only, so the calling test goes on with its remaining steps.
    ASSERT_EQ(actual.num_phonemes, static_cast<int32_t>(want.entries.size()));
    for (size_t i = 0; i < want.entries.size(); ++i) {
        const phoneme_id_entry &got = actual.phoneme_id_map[i];
        EXPECT_EQ(got.codepoint, want.entries[i].codepoint) << "entry " << i;
        EXPECT_EQ(std::vector<int64_t>(got.ids, got.ids + got.num_ids), want.entries[i].ids) << "entry " << i;
        // Slots past num_ids must be zero. For an entry that expects {1, 2}, everything from
        // ids[2] on is checked, though the record began as garbage.
        for (int k = got.num_ids; k < MAX_IDS_PER_PHONEME; ++k) {
            EXPECT_EQ(got.ids[k], 0) << "entry " << i << " id " << k;
        }
    }
    // The unused tail of the map has to be cleared as well. ASSERT stops at the first bad entry
    // instead of reporting hundreds of them.
    for (int i = actual.num_phonemes; i < MAX_PHONEME_MAP; ++i) {
        const phoneme_id_entry &unused = actual.phoneme_id_map[i];
        ASSERT_TRUE(unused.codepoint == 0 && unused.num_ids == 0) << "entry " << i << " beyond the map is not zero";
    }
}

// Fills every byte with a nonzero pattern, so neither a default nor a cleared slot can appear
// unless the reader wrote it.
std::unique_ptr<model_config> garbage_record() {
    auto config = std::make_unique<model_config>();
    std::memset(config.get(), 0xA5, sizeof *config);
    return config;
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string scratch_path(const std::string &name) {
    return testing::TempDir() + "velto_config_" + std::to_string(getpid()) + "_" + name;
}

using velto_test::write_file;

struct read_result {
    int status;
    std::string message;
};

// The capture has to be in place before the call, and its text is taken while it is still alive.
read_result read_path(const std::string &path, model_config *config) {
    velto_test::CaptureStderr capture;
    const int status = parse_model_config(path.c_str(), config);
    return {status, capture.text()};
}

// Writes bytes to a file of their own and reads it back with the reader.
read_result read_text(const std::string &bytes, model_config *config) {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterized test contains a slash, as in "FillsRecordSilently/empty_file",
    // which in a path would mean a directory that does not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = scratch_path(name);
    write_file(path, bytes);
    read_result result = read_path(path, config);
    std::remove(path.c_str());
    return result;
}

using velto_test::repeat;

TEST(ConfigReader, ExampleFileYieldsItsRecord) {
    auto config = garbage_record();
    const read_result result = read_path(VELTO_SOURCE_DIR "/tests/fixtures/config/example.json", config.get());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.message, "");
    expect_record(
        *config,
        {.voice = "de",
         .noise_scale = 0.5f,
         .length_scale = 1.25f,
         .noise_w = 0.75f,
         .sample_rate = 16000,
         .entries = {{0x5F, {0}}, {0x5E, {1}}, {0x24, {2}}, {0x20, {3}}, {0x61, {14}}, {0x283, {96}}, {0x74, {7, 8}}}});
    // Uses the record just as it was read: 0x283 maps to the single id 96, so the lookup returns
    // the count 1 and puts 96 in the first slot.
    int64_t ids[MAX_IDS_PER_PHONEME] = {};
    EXPECT_EQ(lookup_phoneme_ids(config.get(), 0x283, ids, MAX_IDS_PER_PHONEME), 1);
    EXPECT_EQ(ids[0], 96);
}

// The text is a std::string so that rows can be put together from pieces and can hold zero bytes.
struct reader_case {
    const char *name;
    std::string text;
    int status;
    expected record;
};

// Failure output shows the row's name; some texts run to 100000 bytes and more.
void PrintTo(const reader_case &c, std::ostream *os) { *os << c.name; }

class ConfigText : public testing::TestWithParam<reader_case> {};

// The status check is not fatal, so the record is compared for refused texts too.
TEST_P(ConfigText, FillsRecordSilently) {
    const reader_case &c = GetParam();
    auto config = garbage_record();
    const read_result result = read_text(c.text, config.get());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, "") << "only an unopenable path prints";
    expect_record(*config, c.record);
}

using namespace std::string_literals;

// The text must open with a brace, after at most one complete byte order mark at the very start
// and then whitespace. The array row holds a valid setting inside, yet the sample rate stays
// 22050. The row with the leading zero byte needs the s suffix: as a plain literal it would end at
// that byte and only repeat the empty file.
INSTANTIATE_TEST_SUITE_P(Refused, ConfigText,
                         testing::Values(reader_case{"empty_file", "", -1, {}},
                                         reader_case{"whitespace_only", " \t\r\n ", -1, {}},
                                         reader_case{"byte_order_mark_twice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", -1, {}},
                                         reader_case{"byte_order_mark_after_space", " \xEF\xBB\xBF{}", -1, {}},
                                         reader_case{"byte_order_mark_cut", "\xEF\xBB{}", -1, {}},
                                         reader_case{"vertical_tab_first", "\v{}", -1, {}},
                                         reader_case{"array", R"([{"audio": {"sample_rate": 8000}}])", -1, {}},
                                         reader_case{"zero_byte_first", "\0{}"s, -1, {}}),
                         velto_test::CaseName());

// Integers stop at the first character that is no digit: 2.205e4 gives 2, and a quoted number
// gives 0 rather than the default. Only the low 32 bits are kept, so 4294983296 = 4294967296 +
// 16000 gives 16000. A voice of 70 bytes is cut to 63, which leaves room for the terminator.
// Colons and commas may be missing or extra, and a name counts only at its own level, so a "voice"
// outside "espeak" changes nothing. A repeated setting overwrites the earlier one, while repeated
// maps add their entries.
INSTANTIATE_TEST_SUITE_P(
    Read, ConfigText,
    testing::Values(
        reader_case{"empty_object", " {} ", 0, {}},
        reader_case{
            "byte_order_mark_first", "\xEF\xBB\xBF\n{\"audio\": {\"sample_rate\": 16000}}", 0, {.sample_rate = 16000}},
        reader_case{"sample_rate_fraction", R"({"audio": {"sample_rate": 16000.0}})", 0, {.sample_rate = 16000}},
        reader_case{"sample_rate_exponent", R"({"audio": {"sample_rate": 2.205e4}})", 0, {.sample_rate = 2}},
        reader_case{"sample_rate_quoted", R"({"audio": {"sample_rate": "22050"}})", 0, {.sample_rate = 0}},
        reader_case{"sample_rate_low_32_bits", R"({"audio": {"sample_rate": 4294983296}})", 0, {.sample_rate = 16000}},
        reader_case{"sample_rate_negative", R"({"audio": {"sample_rate": -8000}})", 0, {.sample_rate = -8000}},
        reader_case{"scale_not_a_number_goes_on",
                    R"({"inference": {"noise_scale": "0.5", "noise_w": null, "length_scale": 2}})",
                    0,
                    {.noise_scale = 0.0f, .length_scale = 2.0f, .noise_w = 0.0f}},
        reader_case{"voice_cut_to_63_bytes",
                    R"({"espeak": {"voice": ")" + std::string(70, 'v') + R"("}})",
                    0,
                    {.voice = std::string(63, 'v')}},
        reader_case{"no_colons_no_commas",
                    R"({"audio" {"sample_rate" 16000} "espeak" {"voice" "de"}})",
                    0,
                    {.voice = "de", .sample_rate = 16000}},
        reader_case{"trailing_commas_everywhere",
                    R"({"audio": {"sample_rate": 8000,}, "phoneme_id_map": {"a": [1,],}, "espeak": {"voice": "x",},})",
                    0,
                    {.voice = "x", .sample_rate = 8000, .entries = {{'a', {1, 0}}}}},
        reader_case{"names_only_at_their_level",
                    R"({"voice": "de", "inference": {"sample_rate": 8000}, "audio": {"noise_scale": 0.1},
                        "extra": {"espeak": {"voice": "fr"}}})",
                    0,
                    {}},
        reader_case{"recognised_name_with_other_value",
                    R"({"audio": 5, "espeak": ["x"], "inference": {"noise_w": 1}})",
                    0,
                    {.noise_w = 1.0f}},
        reader_case{"last_setting_counts",
                    R"({"audio": {"sample_rate": 8000}, "audio": {"sample_rate": 9000}})",
                    0,
                    {.sample_rate = 9000}},
        reader_case{"maps_accumulate",
                    R"({"phoneme_id_map": {"a": [1]}, "x": 0, "phoneme_id_map": {"b": [2]}})",
                    0,
                    {.entries = {{'a', {1}}, {'b', {2}}}}},
        reader_case{"after_closing_brace_ignored",
                    R"({"audio": {"sample_rate": 8000}} {"audio": {"sample_rate": 9000}})",
                    0,
                    {.sample_rate = 8000}},
        reader_case{"zero_byte_ends_text",
                    "{\"espeak\": {\"voice\": \"de\"}, \0 \"audio\": {\"sample_rate\": 8000}}"s,
                    0,
                    {.voice = "de"}}),
    velto_test::CaseName());

// An element that is no number still takes a slot as 0, so [1,] yields {1, 0}, but text that ends
// after "[1," yields only {1}. Ids past the eighth are dropped, and values out of range go to the
// nearest 64-bit limit. A key counts by its first code point: "ts" is stored as 't'. The cut key
// E2 82 gives 0x2000 + 0x80 = 0x2080. An entry is made before its value is read, so "b": 6 leaves
// b without ids and ends the reading, and the later sample rate is not seen.
INSTANTIATE_TEST_SUITE_P(
    PhonemeMap, ConfigText,
    testing::Values(
        reader_case{"id_elements",
                    R"({"phoneme_id_map": {"a": [1, 2.9, x, , "4"], "b": [1,], "c": [], "d": [ ],
                        "e": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "f": [{"x": 1}], "g": [-3]}})",
                    0,
                    {.entries = {{'a', {1, 2, 0, 0, 0}},
                                 {'b', {1, 0}},
                                 {'c', {}},
                                 {'d', {}},
                                 {'e', {1, 2, 3, 4, 5, 6, 7, 8}},
                                 {'f', {0}},
                                 {'g', {-3}}}}},
        reader_case{
            "ids_as_strtoll_reads_them",
            R"({"phoneme_id_map": {"a": [123456789012345678, 1234567890123456789, 99999999999999999999,
                        -9223372036854775808, -99999999999999999999, +5, 007, -, 5x]}})",
            0,
            {.entries = {{'a', {123456789012345678, 1234567890123456789, INT64_MAX, INT64_MIN, INT64_MIN, 5, 7, 0}}}}},
        reader_case{"keys_decoded",
                    "{\"phoneme_id_map\": {\"\\u0283\": [1], \"\xCA\x83\": [2], \"ts\": [3], \"\": [4],"
                    " \"\xF0\x9F\x98\x80\": [5], \"\x80\": [6], \"\\u20AC\": [7], \"\xE2\x82\": [8]}}",
                    0,
                    {.entries = {{0x283, {1}},
                                 {0x283, {2}},
                                 {'t', {3}},
                                 {0, {4}},
                                 {0x1F600, {5}},
                                 {0x80, {6}},
                                 {0x20AC, {7}},
                                 // A sequence cut short by the key's end: the missing byte counts as zero.
                                 {0x2080, {8}}}}},
        reader_case{"duplicates_kept_in_order",
                    R"({"phoneme_id_map": {"a": [5], "a": [9, 10]}})",
                    0,
                    {.entries = {{'a', {5}}, {'a', {9, 10}}}}},
        reader_case{"value_not_an_array_ends_reading",
                    R"({"phoneme_id_map": {"a": [5], "b": 6, "c": [7]}, "audio": {"sample_rate": 16000}})",
                    0,
                    {.entries = {{'a', {5}}, {'b', {}}}}},
        reader_case{"cut_inside_ids",
                    R"({"phoneme_id_map": {"a": [1, 2], "b": [3, 4)",
                    0,
                    {.entries = {{'a', {1, 2}}, {'b', {3, 4}}}}},
        reader_case{"cut_after_comma", R"({"phoneme_id_map": {"a": [1,)", 0, {.entries = {{'a', {1}}}}},
        reader_case{
            "cut_after_bracket", R"({"phoneme_id_map": {"a": [1], "b": [)", 0, {.entries = {{'a', {1}}, {'b', {}}}}},
        reader_case{"cut_after_key", R"({"phoneme_id_map": {"a": [1], "b")", 0, {.entries = {{'a', {1}}, {'b', {}}}}},
        reader_case{"key_not_a_string",
                    R"({"phoneme_id_map": {"a": [1], b: [2]}, "audio": {"sample_rate": 8000}})",
                    0,
                    {.entries = {{'a', {1}}}}}),
    velto_test::CaseName());

// Text the reader cannot get past is no failure: the status is 0, settings read before that point
// stay and later ones keep their defaults. With the bare key bogus, the sample rate 8000 is kept
// but the voice remains "en-us". The hostile rows nest or repeat up to 100000 times and end
// without closing; recursion for each bracket would need as many stack frames, and a skip that
// does not advance would never return.
INSTANTIATE_TEST_SUITE_P(
    EarlyEnd, ConfigText,
    testing::Values(
        reader_case{"voice_not_a_string", R"({"espeak": {"voice": 5}, "audio": {"sample_rate": 8000}})", 0, {}},
        reader_case{"top_key_not_a_string",
                    R"({"audio": {"sample_rate": 8000}, bogus: 1, "espeak": {"voice": "de"}})",
                    0,
                    {.sample_rate = 8000}},
        reader_case{"settings_key_not_a_string", R"({"audio": {sample_rate: 8000}, "espeak": {"voice": "de"}})", 0, {}},
        reader_case{"unskippable_value", R"({"extra": {"a": {1: 2}}, "audio": {"sample_rate": 8000}})", 0, {}},
        reader_case{"unskippable_setting", R"({"espeak": {"x": {,}, "voice": "de"}})", 0, {}},
        reader_case{"array_skip_cannot_advance", "{\"extra\": [1,\v2], \"audio\": {\"sample_rate\": 8000}}", 0, {}},
        reader_case{"cut_in_settings", R"({"espeak": {"voice": "de", )", 0, {.voice = "de"}},
        reader_case{"cut_in_key", R"({"espeak": {"voice": "de"}, "aud)", 0, {.voice = "de"}},
        reader_case{"hostile_open_arrays",
                    R"({"audio": {"sample_rate": 8000}, "x": )" + repeat("[", 100000),
                    0,
                    {.sample_rate = 8000}},
        reader_case{"hostile_arrays_of_objects",
                    R"({"audio": {"sample_rate": 8000}, "x": )" + repeat(R"([{"":)", 50000),
                    0,
                    {.sample_rate = 8000}},
        reader_case{"hostile_open_objects",
                    R"({"audio": {"sample_rate": 8000}, "x": )" + repeat(R"({"a":)", 50000),
                    0,
                    {.sample_rate = 8000}},
        reader_case{"hostile_unterminated_strings",
                    R"({"espeak": {"voice": "de"}, "x": [")" + repeat(R"(\"\u)", 20000),
                    0,
                    {.voice = "de"}},
        reader_case{
            "hostile_unterminated_voice", R"({"espeak": {"voice": ")" + repeat(R"(\u)", 20000), 0, {.voice = ""}}),
    velto_test::CaseName());

TEST(ConfigReader, NumSpeakersReadLikeSampleRate) {
    struct row {
        const char *text;
        int32_t num_speakers;
    };
    // 2.5 stops at the point and gives 2, and 4294967298 = 4294967296 + 2 keeps its low 32 bits,
    // 2. Inside "audio" or "extra" the name is not recognised, so the count stays 0. The last row
    // has no colon or comma around the 7, and the later 9 wins.
    const row rows[] = {
        {R"({"num_speakers": 4})", 4},
        {R"({"num_speakers": 2.5, "audio": {"sample_rate": 8000}})", 2},
        {R"({"num_speakers": "3"})", 0},
        {R"({"num_speakers": 4294967298})", 2},
        {R"({"audio": {"num_speakers": 4}})", 0},
        {R"({"extra": {"num_speakers": 4}})", 0},
        {R"({"num_speakers" 7 "num_speakers": 9})", 9},
    };
    for (const row &r : rows) {
        // A fresh garbage record for each row, so that no count is carried over from the row
        // before.
        auto config = garbage_record();
        ASSERT_EQ(read_text(r.text, config.get()).status, 0) << r.text;
        EXPECT_EQ(config->num_speakers, r.num_speakers) << r.text;
    }
}

TEST(ConfigReader, MapHoldsAtMost512EntriesAndReadingGoesOn) {
    std::string text = R"({"phoneme_id_map": {)";
    // 520 entries are 8 more than the map holds. The surplus must be stepped over, not end the
    // reading, or the sample rate after the map would stay 22050.
    for (int i = 0; i < 520; ++i) {
        // The decimal digits of 1000 + i are read as four hexadecimal ones: i = 9 gives 0x1009 and
        // i = 10 gives 0x1010. The code points are therefore distinct, but not consecutive.
        text += R"("\u)" + std::to_string(1000 + i) + R"(": [)" + std::to_string(i) + "], ";
    }
    text += R"(}, "audio": {"sample_rate": 8000}})";
    auto config = garbage_record();
    ASSERT_EQ(read_text(text, config.get()).status, 0);
    ASSERT_EQ(config->num_phonemes, MAX_PHONEME_MAP);
    EXPECT_EQ(config->sample_rate, 8000);
    const phoneme_id_entry &last = config->phoneme_id_map[MAX_PHONEME_MAP - 1];
    EXPECT_EQ(last.codepoint, 0x1511);  // the 512th key is "\u1511"
    ASSERT_EQ(last.num_ids, 1);
    // Id 511 belongs to i = 511, which shows that the first 512 entries are kept and the later
    // ones dropped.
    EXPECT_EQ(last.ids[0], 511);
}

TEST(ConfigReader, UnopenablePathPrintsItsLine) {
    auto config = garbage_record();
    const std::string path = scratch_path("missing.json");
    const read_result result = read_path(path, config.get());
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.message, "Cannot open config: " + path + "\n");
    // The record is reset to the defaults even though no file was opened.
    expect_record(*config, {});
}

// Paths whose length no seek can tell are refused before anything is read;
// a pipe without a writer must not block the caller.
TEST(ConfigReader, RefusesPathsThatAreNotRegularFiles) {
    const std::string fifo = scratch_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = scratch_path("directory");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

    // An empty regular file also returns -1, but silently, so for /dev/null it is the message that
    // shows why it was refused. /dev/zero has no end, and reading it to the end would never
    // return.
    for (const std::string &path : {fifo, directory, std::string("/dev/null"), std::string("/dev/zero")}) {
        auto config = garbage_record();
        const read_result result = read_path(path, config.get());
        EXPECT_EQ(result.status, -1) << path;
        EXPECT_EQ(result.message, "Config is not a regular file: " + path + "\n");
        expect_record(*config, {});
    }
    // Reached even when a check in the loop fails, because a fatal failure inside expect_record
    // leaves only that helper.
    unlink(fifo.c_str());
    rmdir(directory.c_str());
}

TEST(ConfigReader, RefusesStandardInputFromAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Keeps the real standard input so that it can be put back for the tests that follow in this
    // process.
    const int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    // "{}" would be accepted from a regular file, so the refusal must come from the kind of file.
    // The write end stays open during the call, and a reader waiting for the end of the input
    // would hang.
    ASSERT_EQ(write(ends[1], "{}", 2), 2);
    auto config = garbage_record();
    const read_result result = read_path("/dev/stdin", config.get());
    // Standard input is restored and the pipe closed before the checks.
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.message, "Config is not a regular file: /dev/stdin\n");
    expect_record(*config, {});
}

TEST(ConfigReader, NullArgumentsFailWithALine) {
    auto config = garbage_record();
    read_result result;
    {
        // The block ends this capture before the second one below begins.
        velto_test::CaptureStderr capture;
        result.status = parse_model_config(nullptr, config.get());
        result.message = capture.text();
    }
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.message, "Cannot read config: no path given\n");
    // Without a path the record is still set to the defaults.
    expect_record(*config, {});

    velto_test::CaptureStderr capture;
    // The path is the readable example file, so the null record is the only reason to fail.
    EXPECT_EQ(parse_model_config(VELTO_SOURCE_DIR "/tests/fixtures/config/example.json", nullptr), -1);
    EXPECT_EQ(capture.text(), "Cannot read config: no record given\n");
}

}  // namespace
