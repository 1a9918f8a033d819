// The bundled voice's configuration, read by the library's own reader, against
// what espeak-ng really emits for English: a code point without an id would be
// dropped from speech without a word.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "velto.h"

namespace {

const std::string kConfig = VELTO_BINARY_DIR "/voices/velto-en-us.onnx.json";
const char *const kWordList = VELTO_WORD_LIST;

// Every 100th word of the word list (several hundred words, from every letter),
// fifty to a text, and sentences that reach numbers, symbols and abbreviations.
// Few texts, since espeak-ng 1.51 leaks a little on every voice selection
// once it has made some 170 of them.
std::vector<std::string> english_texts(size_t *words) {
    std::vector<std::string> texts = {
        "The birch canoe slid on the smooth planks.",
        "In 1984, 12% of the 7th Street shops sold $3.50 lunches & Dr. Smith's pies!",
        "Call me at 555-0199 or e-mail info@example.com; it's 09:45 now.",
        "She whispered: \"Thoroughly judgmental, aren't you?\" - then laughed.",
    };
    std::ifstream in(kWordList);
    std::string word;
    std::string text;
    *words = 0;
    for (int line = 0; std::getline(in, word); ++line) {
        if (line % 100 != 0) {
            continue;
        }
        text += word + "\n";
        if (++*words % 50 == 0) {
            texts.push_back(text);
            text.clear();
        }
    }
    texts.push_back(text);
    return texts;
}

class BundledVoiceConfig : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(parse_model_config(kConfig.c_str(), &config_), 0) << kConfig;
        ASSERT_EQ(phonemize_init(nullptr), 0);
    }
    void TearDown() override { phonemize_terminate(); }

    int ids_of(int32_t codepoint) const {
        int64_t ids[MAX_IDS_PER_PHONEME];
        return lookup_phoneme_ids(&config_, codepoint, ids, MAX_IDS_PER_PHONEME);
    }

    model_config config_{};
};

TEST_F(BundledVoiceConfig, IsAnEnglishVoiceWithFramingSymbols) {
    EXPECT_STREQ(config_.espeak_voice, "en-us");
    EXPECT_EQ(config_.sample_rate, 22050);
    EXPECT_GT(config_.length_scale, 0.0f);
    for (const int32_t framing : {'^', '_', '$'}) {
        EXPECT_EQ(ids_of(framing), 1) << "framing symbol " << static_cast<char>(framing);
    }
    // The closing punctuation a stream appends to a piece chooses its tune.
    for (const int32_t closing : {',', '.', '?', '!', ';', ':'}) {
        EXPECT_EQ(ids_of(closing), 1) << "closing punctuation " << static_cast<char>(closing);
    }
}

TEST_F(BundledVoiceConfig, HasAnIdForEveryCodePointEspeakEmitsForEnglish) {
    size_t words = 0;
    const std::vector<std::string> texts = english_texts(&words);
    ASSERT_GT(words, 300u) << "word list " << kWordList << " missing or short";
    std::set<int32_t> seen;
    std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
    for (const std::string &text : texts) {
        const int n = phonemize_text("en-us", text.c_str(), codepoints.data(), MAX_SYNTH_SYMBOLS);
        ASSERT_GE(n, 0) << text;
        for (int i = 0; i < n; ++i) {
            if (seen.insert(codepoints[i]).second) {
                EXPECT_EQ(ids_of(codepoints[i]), 1) << "U+" << std::hex << codepoints[i] << " from \"" << text << "\"";
            }
        }
    }
    // The English inventory: stress, length, and a few dozen sounds.
    EXPECT_GT(seen.size(), 40u);
}

}  // namespace
