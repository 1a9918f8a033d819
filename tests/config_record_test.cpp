// The configuration record's defaults and phoneme-map lookup.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "velto.h"
#include "voice_config.h"

namespace {

using Ids = std::vector<int64_t>;

// Appends at index num_phonemes and then raises the count, so the record must have been reset
// first. The caller keeps ids within the entry's array and the map within its capacity. A code
// point added twice gets two entries in the order of the calls.
void add_entry(model_config &config, int32_t codepoint, const Ids &ids) {
    phoneme_id_entry &entry = config.phoneme_id_map[config.num_phonemes++];
    entry.codepoint = codepoint;
    entry.num_ids = static_cast<int32_t>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        entry.ids[i] = ids[i];
    }
}

// The buffer has one element more than an entry can hold, and each starts as -7, so a write past
// the returned ids shows. With a result of 3, out[3] onwards must still be -7. Test ids must
// therefore never be -7. A negative result comes back as an empty list, just like 0.
Ids lookup(const model_config &config, int32_t codepoint, int max_ids) {
    Ids out(MAX_IDS_PER_PHONEME + 1, -7);
    const int n = lookup_phoneme_ids(&config, codepoint, out.data(), max_ids);
    EXPECT_EQ(out[MAX_IDS_PER_PHONEME], -7);
    for (int i = n < 0 ? 0 : n; i < MAX_IDS_PER_PHONEME; ++i) {
        EXPECT_EQ(out[i], -7) << "wrote beyond the ids it returned";
    }
    out.resize(n < 0 ? 0 : n);
    return out;
}

TEST(ConfigRecord, ResetHoldsTheDefaults) {
    model_config config;
    // A non-zero fill makes sure that the values checked below come from the reset and not from
    // memory that happened to be zero.
    std::memset(&config, 0x5A, sizeof config);
    velto::reset_model_config(&config);
    EXPECT_STREQ(config.espeak_voice, "en-us");
    EXPECT_EQ(config.noise_scale, 0.667f);
    EXPECT_EQ(config.length_scale, 1.0f);
    EXPECT_EQ(config.noise_w, 0.8f);
    EXPECT_EQ(config.sample_rate, 22050);
    EXPECT_EQ(config.num_phonemes, 0);
    EXPECT_EQ(config.num_speakers, 0);
    EXPECT_EQ(config.phoneme_id_map[MAX_PHONEME_MAP - 1].codepoint, 0);
    EXPECT_EQ(config.espeak_voice[63], '\0');
}

TEST(ConfigRecord, LookupCopiesTheFirstMatchUpToTheCapacity) {
    model_config config;
    velto::reset_model_config(&config);
    add_entry(config, 'a', {1, 2, 3, 4, 5, 6, 7, 8});
    add_entry(config, 'b', {5});
    add_entry(config, 'b', {9, 10});
    add_entry(config, 'e', {});

    EXPECT_EQ(lookup(config, 'a', 3), (Ids{1, 2, 3}));
    EXPECT_EQ(lookup(config, 'a', 8), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(lookup(config, 'a', 0), Ids{});
    // The two entries for 'b' are not merged: the search ends at {5} and never reaches {9, 10}.
    EXPECT_EQ(lookup(config, 'b', 8), Ids{5});
    EXPECT_EQ(lookup(config, 'e', 8), Ids{});
    EXPECT_EQ(lookup(config, 'z', 8), Ids{});
    // Unused entries are all zero but never visited.
    EXPECT_EQ(lookup(config, 0, 8), Ids{});
}

TEST(ConfigRecord, EmptyMapFindsNothingNotEvenFramingSymbols) {
    model_config config;
    velto::reset_model_config(&config);
    // The codes of '^', '_', '$' and 'a', then 0, which equals the code point of each cleared
    // entry.
    for (int32_t c : {0x5E, 0x5F, 0x24, 0x61, 0}) {
        EXPECT_EQ(lookup(config, c, 8), Ids{});
    }
}

TEST(ConfigRecord, CorruptCountsNeverReadOrWriteOutOfBounds) {
    model_config config;
    velto::reset_model_config(&config);
    add_entry(config, 'a', {1, 2});
    config.phoneme_id_map[0].num_ids = 1000;
    // Both counts now exceed their arrays. The search must stop at the map's end for 'q', and the
    // copy for 'a' must stop at the capacity of 8, although only two ids were added.
    config.num_phonemes = 100000;
    EXPECT_EQ(lookup(config, 'a', 8).size(), 8u);
    EXPECT_EQ(lookup(config, 'q', 8), Ids{});
    EXPECT_EQ(lookup_phoneme_ids(nullptr, 'a', nullptr, 8), 0);
}

}  // namespace
