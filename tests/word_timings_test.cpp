// The events of a piece from its layout: words timed from each id's start,
// merged words shared out, phonemes only where the timings are exact, and
// the offsets found in the stream's own text.
#include "word_timings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codepoints.h"
#include "utf8.h"

namespace {

using velto_test::codepoints_of;

using velto::byte_span;

// A piece laid out as the engine lays it out: two framing ids first, each
// code point two ids (its own and a pad), the end symbol last.
struct fixture {
    std::string stream_text;
    std::string piece_text;
    std::vector<int32_t> codepoints;
    std::vector<byte_span> words;
    std::vector<byte_span> spans;
    std::vector<int32_t> id_starts;
    std::vector<uint64_t> times;
    velto::piece_events events;

    fixture(std::string stream, std::string piece, const std::string &ipa)
        : stream_text(std::move(stream)), piece_text(std::move(piece)), codepoints(codepoints_of(ipa)) {
        words = velto::find_text_words(piece_text);
        size_t cursor = 0;
        spans = velto::locate_words(stream_text, cursor, piece_text, words);
        for (size_t i = 0; i <= codepoints.size(); ++i) {
            id_starts.push_back(static_cast<int32_t>(2 + 2 * i));
        }
    }

    size_t num_ids() const { return 2 * codepoints.size() + 3; }

    void build(bool exact, uint64_t first_sample = 0) {
        events.build({piece_text, words, spans, codepoints, id_starts, times, first_sample, exact});
    }

    std::vector<std::string> words_said() const {
        std::vector<std::string> out;
        for (const velto_event &e : events.events()) {
            if (e.kind == VELTO_EVENT_WORD) {
                out.push_back(stream_text.substr(e.text_offset, e.text_length) + "@" + std::to_string(e.first_sample) +
                              "+" + std::to_string(e.num_samples));
            }
        }
        return out;
    }
};

TEST(WordTimings, ExactWordsStartWhereTheirFirstIdStarts) {
    fixture f("  Hello\n there,", "Hello there,", "həlˈoʊ ðˈɛɹ,");
    // Every id lasts 10 samples but the first, which holds 100 samples of silence.
    std::vector<double> durations(f.num_ids(), 10.0);
    durations[0] = 100.0;
    const size_t samples = 100 + 10 * (f.num_ids() - 1);
    f.times = velto::exact_id_times(durations, f.num_ids(), samples);
    f.build(true, 5000);
    // "Hello": 6 code points from id 2 (100 + 10); the space is id 14; "there,": ids 16 to 26.
    EXPECT_EQ(f.words_said(), (std::vector<std::string>{"Hello@5110+120", "there@5250+100"}));
    std::string phonemes;
    for (const velto_event &e : f.events.events()) {
        EXPECT_EQ(e.flags, 0);
        if (e.kind == VELTO_EVENT_PHONEME) {
            phonemes += std::string(e.name) + "|";
            EXPECT_EQ(e.num_samples, 20u);
        }
    }
    EXPECT_EQ(phonemes, "h|ə|l|ˈ|o|ʊ|ð|ˈ|ɛ|ɹ|,|");
    const auto events = f.events.events();
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const velto_event &a, const velto_event &b) {
        return a.first_sample < b.first_sample;
    }));
    EXPECT_EQ(events[0].kind, VELTO_EVENT_WORD) << "a word comes before its first phoneme";
}

TEST(WordTimings, EstimatedWordsShareTheAudioByIdsAndSayNoPhonemes) {
    fixture f("I am here", "I am here", "aɪɐm hˈɪɹ");
    f.times = velto::estimated_id_times(f.num_ids(), 2100);  // 21 ids: 100 samples each
    f.build(false);
    // "I am" is one phoneme word (ids 2 to 10): shared by expected length, 1 + 1 against 2 + 1.
    EXPECT_EQ(f.words_said(), (std::vector<std::string>{"I@200+320", "am@520+480", "here@1200+800"}));
    for (const velto_event &e : f.events.events()) {
        EXPECT_EQ(e.kind, VELTO_EVENT_WORD);
        EXPECT_EQ(e.flags, VELTO_EVENT_ESTIMATED);
        EXPECT_EQ(e.name, nullptr);
    }
}

TEST(WordTimings, DurationsThatDoNotFitTheIdsAreNotUsed) {
    const std::vector<double> nan_in_it{1.0, std::nan(""), 1.0};
    const std::vector<double> negative{1.0, -1.0, 1.0};
    const std::vector<double> all_zero{0.0, 0.0, 0.0};
    const std::vector<double> good{1.0, 2.0, 1.0};
    EXPECT_TRUE(velto::exact_id_times(nan_in_it, 3, 100).empty());
    EXPECT_TRUE(velto::exact_id_times(negative, 3, 100).empty());
    EXPECT_TRUE(velto::exact_id_times(all_zero, 3, 100).empty());
    EXPECT_TRUE(velto::exact_id_times(good, 4, 100).empty()) << "one value per id";
    EXPECT_EQ(velto::exact_id_times(good, 3, 100), (std::vector<uint64_t>{0, 25, 75, 100}));
}

TEST(WordTimings, WordsAreFoundInTheStreamTextPastEachOther) {
    const std::string stream = "the cat,\n\n  the   hat";
    size_t cursor = 0;
    const std::string first = "the cat,";
    const std::string second = "the hat";
    const std::vector<byte_span> a = velto::locate_words(stream, cursor, first, velto::find_text_words(first));
    const std::vector<byte_span> b = velto::locate_words(stream, cursor, second, velto::find_text_words(second));
    EXPECT_EQ(a, (std::vector<byte_span>{{0, 3}, {4, 3}}));
    EXPECT_EQ(b, (std::vector<byte_span>{{12, 3}, {18, 3}}));
    const std::string missing = "dog";
    EXPECT_EQ(velto::locate_words(stream, cursor, missing, velto::find_text_words(missing)),
              (std::vector<byte_span>{{21, 0}}));
}

TEST(WordTimings, APieceWithoutPhonemesGivesItsWordsNoLength) {
    fixture f("Hello", "Hello", "");
    f.times = velto::estimated_id_times(f.num_ids(), 300);
    f.build(false, 40);
    EXPECT_EQ(f.words_said(), (std::vector<std::string>{"Hello@40+0"}));
}

}  // namespace
