// The bundled voice spoken through the engine: it loads, it speaks, and each
// of its three scales does what the README says.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velto.h"

namespace {

const std::string kModel = VELTO_BINARY_DIR "/voices/velto-en-us.onnx";
const char *const kSentence = "The birch canoe slid on the smooth planks.";

class BundledVoice : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velto_init(nullptr), 0) << velto_get_error();
        voice_ = velto_load_voice(kModel.c_str(), nullptr);
        ASSERT_GE(voice_, 0) << velto_get_error();
    }
    void TearDown() override { velto_shutdown(); }

    std::vector<int16_t> speak(const char *text) const {
        int16_t *samples = nullptr;
        int count = 0;
        EXPECT_EQ(velto_speak_to_buffer(voice_, text, &samples, &count), 0) << velto_get_error();
        std::vector<int16_t> out(samples, samples + count);
        velto_free_audio(samples);
        return out;
    }

    static double seconds(const std::vector<int16_t> &samples) { return samples.size() / 22050.0; }

    int voice_ = -1;
};

TEST_F(BundledVoice, SpeaksASentenceAudiblyAtAPlausibleLength) {
    EXPECT_EQ(velto_get_voice_sample_rate(voice_), 22050);
    const std::vector<int16_t> samples = speak(kSentence);
    // Eight words at an ordinary pace.
    EXPECT_GT(seconds(samples), 1.2);
    EXPECT_LT(seconds(samples), 4.0);
    double energy = 0;
    size_t loud = 0;
    for (const int16_t s : samples) {
        energy += static_cast<double>(s) * s;
        loud += std::abs(s) > 1000;
    }
    EXPECT_GT(std::sqrt(energy / samples.size()), 2000.0);
    // Speech with short pauses, not a click in silence.
    EXPECT_GT(loud, samples.size() / 3);
}

TEST_F(BundledVoice, SameTextGivesTheSameSamples) { EXPECT_EQ(speak(kSentence), speak(kSentence)); }

TEST_F(BundledVoice, LengthScaleStretchesTheSpeech) {
    const double normal = seconds(speak(kSentence));
    for (const float scale : {2.0f, 0.5f}) {
        velto_set_speed(voice_, scale);
        EXPECT_NEAR(seconds(speak(kSentence)) / normal, scale, 0.05 * scale) << "length scale " << scale;
    }
}

TEST_F(BundledVoice, NoiseScaleAddsBreathAndNoiseWidthJittersDurations) {
    const std::vector<int16_t> usual = speak(kSentence);
    velto_set_noise(voice_, 2.0f, 0.0f);
    const std::vector<int16_t> breathy = speak(kSentence);
    EXPECT_EQ(breathy.size(), usual.size()) << "breath noise changes no duration";
    EXPECT_NE(breathy, usual);
    velto_set_noise(voice_, 0.667f, 3.0f);
    const std::vector<int16_t> jittered = speak(kSentence);
    EXPECT_NE(jittered.size(), usual.size());
    EXPECT_NEAR(seconds(jittered) / seconds(usual), 1.0, 0.25);
}

}  // namespace
