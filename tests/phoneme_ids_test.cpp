// The id encoder: framing with start, pad and end symbols, skipping of
// unknown code points, and the exact cut at the output capacity.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "velto.h"

namespace {

struct MapEntry {
    int32_t codepoint;
    std::vector<int64_t> ids;
};

// Fills the map in the order given and keeps duplicates, which the case with two entries for 'a'
// depends on. An empty id list still makes an entry, with num_ids 0. Each list must fit into an
// entry's id array. The caller owns the record.
std::unique_ptr<model_config> make_config(std::initializer_list<MapEntry> entries) {
    auto config = std::make_unique<model_config>();
    std::memset(config.get(), 0, sizeof *config);
    for (const MapEntry &entry : entries) {
        phoneme_id_entry &slot = config->phoneme_id_map[config->num_phonemes++];
        slot.codepoint = entry.codepoint;
        slot.num_ids = static_cast<int32_t>(entry.ids.size());
        for (size_t i = 0; i < entry.ids.size(); ++i) {
            slot.ids[i] = entry.ids[i];
        }
    }
    return config;
}

// Marks elements not yet written, so no test may use it as an id.
constexpr int64_t UNTOUCHED = -777;
// Larger than any result expected here, which leaves marked elements behind the output to check.
constexpr int BUFFER = 32;

// Runs the encoder into a buffer larger than max_ids and checks that nothing
// past the returned count was written.
std::vector<int64_t> encode(const model_config &config, const std::vector<int32_t> &codepoints, int max_ids) {
    std::vector<int64_t> out(BUFFER, UNTOUCHED);
    int count = phonemes_to_ids(codepoints.data(), static_cast<int>(codepoints.size()), &config, out.data(), max_ids);
    EXPECT_GE(count, 0);
    // A capacity of zero or below allows no ids at all, so -3 is held to the same bound as 0.
    EXPECT_LE(count, max_ids > 0 ? max_ids : 0);
    // With max_ids 5, for example, a full result leaves elements 5 to 31 to be found untouched.
    for (int i = count; i < BUFFER; ++i) {
        EXPECT_EQ(out[i], UNTOUCHED) << "written beyond the result at " << i;
    }
    out.resize(count);
    return out;
}

// The map of the worked example: ^ 1, _ 0, $ 2, a 14, b 15 16.
std::unique_ptr<model_config> example_map() {
    return make_config({{'^', {1}}, {'_', {0}}, {'$', {2}}, {'a', {14}}, {'b', {15, 16}}});
}

// The space has no entry in the maps below, so it must vanish without leaving ids or a pad.
const std::vector<int32_t> A_SPACE_B = {'a', ' ', 'b'};

TEST(PhonemesToIds, WorkedExampleCutsExactlyAtCapacity) {
    struct Case {
        int max_ids;
        std::vector<int64_t> expected;
    };
    // The full result is built as ^ 1, pad 0, a 14, pad 0, nothing for the space, b 15 16, pad 0,
    // $ 2, which makes eight ids. Smaller capacities keep a plain prefix of it: 7 loses the end
    // symbol, 6 also the last pad, and 5 splits b's pair.
    const Case cases[] = {
        {BUFFER, {1, 0, 14, 0, 15, 16, 0, 2}},
        {8, {1, 0, 14, 0, 15, 16, 0, 2}},
        {7, {1, 0, 14, 0, 15, 16, 0}},
        {6, {1, 0, 14, 0, 15, 16}},
        {5, {1, 0, 14, 0, 15}},  // in the middle of b's ids: no pad, no end
        {1, {1}},
        {0, {}},
        {-3, {}},
    };
    auto config = example_map();
    for (const Case &c : cases) {
        EXPECT_EQ(encode(*config, A_SPACE_B, c.max_ids), c.expected) << "max_ids " << c.max_ids;
    }
}

TEST(PhonemesToIds, WorkedExampleAtFullCapacity) {
    auto config = example_map();
    std::vector<int64_t> out(MAX_SYNTH_SYMBOLS, UNTOUCHED);
    // Passes the library's own symbol limit as the capacity: the result must still be the natural
    // eight ids, with the ninth element untouched.
    ASSERT_EQ(phonemes_to_ids(A_SPACE_B.data(), 3, config.get(), out.data(), MAX_SYNTH_SYMBOLS), 8);
    EXPECT_EQ(std::vector<int64_t>(out.begin(), out.begin() + 8), (std::vector<int64_t>{1, 0, 14, 0, 15, 16, 0, 2}));
    EXPECT_EQ(out[8], UNTOUCHED);
}

TEST(PhonemesToIds, FramingEdgeCases) {
    struct Case {
        std::string name;
        std::unique_ptr<model_config> config;
        std::vector<int32_t> input;
        int max_ids;
        std::vector<int64_t> expected;
    };
    // Pads follow the start symbol and each phoneme that gave ids, and all of the pad's ids are
    // used: with pad {0, 9}, two 'a' give 1, 0 9, 14, 0 9, 14, 0 9, 2. The first pad appears even
    // without a start symbol, hence {0, 5, 0}. In the last case 0x110000 equals 0x10FFFF + 1 and
    // gives 6, while 0x10FFFF itself has no entry and is skipped.
    Case cases[] = {
        {"no pad symbol",
         make_config({{'^', {1}}, {'$', {2}}, {'a', {14}}, {'b', {15, 16}}}),
         A_SPACE_B,
         16,
         {1, 14, 15, 16, 2}},
        {"no code points", example_map(), {}, 16, {1, 0, 2}},
        {"no framing symbols", make_config({{'a', {14}}, {'b', {15, 16}}}), A_SPACE_B, 16, {14, 15, 16}},
        {"nothing known at all", make_config({{'a', {14}}}), {' ', 'z'}, 16, {}},
        {"empty id list is skipped without a pad",
         make_config({{'^', {1}}, {'_', {0}}, {'$', {2}}, {'a', {}}, {'b', {15, 16}}}),
         A_SPACE_B,
         16,
         {1, 0, 15, 16, 0, 2}},
        {"several pad ids follow each phoneme",
         make_config({{'^', {1}}, {'_', {0, 9}}, {'$', {2}}, {'a', {14}}}),
         {'a', 'a'},
         16,
         {1, 0, 9, 14, 0, 9, 14, 0, 9, 2}},
        {"capacity below the start ids", make_config({{'^', {1, 3, 5}}, {'_', {0}}, {'a', {14}}}), {'a'}, 2, {1, 3}},
        {"first of two entries wins", make_config({{'_', {0}}, {'a', {5}}, {'a', {9, 10}}}), {'a'}, 16, {0, 5, 0}},
        {"eight ids of one phoneme",
         make_config({{'a', {1, 2, 3, 4, 5, 6, 7, 8}}}),
         {'a'},
         16,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"code points compared as they are",
         make_config({{-1, {4}}, {0x10FFFF + 1, {6}}, {0, {8}}}),
         {0, -1, 0x110000, 0x10FFFF},
         16,
         {8, 4, 6}},
    };
    for (Case &c : cases) {
        EXPECT_EQ(encode(*c.config, c.input, c.max_ids), c.expected) << c.name;
    }
}

TEST(PhonemesToIds, NegativeCountMeansNoCodePoints) {
    auto config = example_map();
    std::vector<int64_t> out(BUFFER, UNTOUCHED);
    // The count of -5 is treated as 0, so the letters are not read and only the framing remains:
    // 1, 0, 2.
    EXPECT_EQ(phonemes_to_ids(A_SPACE_B.data(), -5, config.get(), out.data(), BUFFER), 3);
    EXPECT_EQ(out[2], 2);
}

TEST(PhonemesToIds, NullPointersGiveNoIds) {
    auto config = example_map();
    std::vector<int64_t> out(BUFFER, UNTOUCHED);
    EXPECT_EQ(phonemes_to_ids(nullptr, 3, config.get(), out.data(), BUFFER), 0);
    EXPECT_EQ(phonemes_to_ids(A_SPACE_B.data(), 3, nullptr, out.data(), BUFFER), 0);
    EXPECT_EQ(phonemes_to_ids(A_SPACE_B.data(), 3, config.get(), nullptr, BUFFER), 0);
    EXPECT_EQ(out[0], UNTOUCHED);
    // The pointer is refused only when the count says there is something to read. With count 0 the
    // result is the framing alone, three ids, whereas the same null pointer with count 3 gives
    // none.
    EXPECT_EQ(phonemes_to_ids(nullptr, 0, config.get(), out.data(), BUFFER), 3) << "an empty list may be null";
}

}  // namespace
