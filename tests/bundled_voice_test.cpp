// The bundled voice spoken through the engine: it loads, it speaks, and each
// of its three scales does what the README says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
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
    void TearDown() override {
        velto_shutdown();
        TearDownScratch();
    }

    // A configuration for the bundled model: the bundled one with `extra` members
    // appended (a repeated member overrides the earlier one), or `whole` instead.
    std::string write_config(const std::string &name, const std::string &extra, const std::string &whole = "") {
        std::string text = whole;
        if (text.empty()) {
            std::ifstream in(kModel + ".json");
            std::stringstream all;
            all << in.rdbuf();
            text = all.str();
            text.erase(text.rfind('}'));
            text += ", " + extra + "}\n";
        }
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("velto_bundled_voice_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        scratch_ = dir;
        const std::string path = (dir / (name + ".json")).string();
        std::ofstream(path) << text;
        return path;
    }

    void TearDownScratch() {
        if (!scratch_.empty()) {
            std::filesystem::remove_all(scratch_);
        }
    }

    int load_with(const std::string &config) {
        const int id = velto_load_voice(kModel.c_str(), config.c_str());
        EXPECT_GE(id, 0) << velto_get_error();
        return id;
    }

    std::vector<int16_t> speak(const char *text) const { return speak_with(voice_, text); }

    static std::vector<int16_t> speak_with(int voice, const char *text) {
        int16_t *samples = nullptr;
        int count = 0;
        EXPECT_EQ(velto_speak_to_buffer(voice, text, &samples, &count), 0) << velto_get_error();
        std::vector<int16_t> out(samples, samples + count);
        velto_free_audio(samples);
        return out;
    }

    static double seconds(const std::vector<int16_t> &samples) { return samples.size() / 22050.0; }

    int voice_ = -1;
    std::filesystem::path scratch_;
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

struct ScaleCase {
    const char *name;
    const char *inference;
    double length_ratio;  // against the bundled configuration's own scales
};

// Scales come from configuration files the library passes on untested; the
// voice holds each to a range in which it still speaks, and NaN to its default.
TEST_F(BundledVoice, HoldsHostileScalesToItsRange) {
    const std::vector<int16_t> usual = speak(kSentence);
    const ScaleCase cases[] = {
        {"nan_everywhere", R"("inference": {"noise_scale": nan, "length_scale": nan, "noise_w": nan})", 1.0},
        {"infinite_length", R"("inference": {"length_scale": inf})", 4.0},
        {"huge_length", R"("inference": {"length_scale": 1e30})", 4.0},
        {"negative_length", R"("inference": {"length_scale": -2})", 0.1},
        {"huge_noise", R"("inference": {"noise_scale": 1e30, "noise_w": -1e30})", 1.0},
    };
    for (const ScaleCase &c : cases) {
        const int voice = load_with(write_config(c.name, c.inference));
        const std::vector<int16_t> samples = speak_with(voice, kSentence);
        EXPECT_NEAR(static_cast<double>(samples.size()) / usual.size(), c.length_ratio, 0.05 * c.length_ratio)
            << c.name;
        if (std::string(c.name) == "nan_everywhere") {
            EXPECT_EQ(samples, usual) << "NaN scales speak as the defaults";
        }
        velto_unload_voice(voice);
    }
}

// Paired with another voice's map, the model meets ids it has no sound for
// (out of its range, negative, huge): it skips them and still answers.
TEST_F(BundledVoice, SkipsIdsItDoesNotKnow) {
    const int voice = load_with(write_config("foreign_ids", "", R"({
        "espeak": {"voice": "en-us"},
        "phoneme_id_map": {"^": [1], "_": [-7], "$": [9223372036854775807],
                           "\u0259": [100000], "t": [-9223372036854775807], "i": [512, 7]}
    })"));
    const std::vector<int16_t> samples = speak_with(voice, "The tea at the tea.");
    EXPECT_GT(samples.size(), 0u);
    EXPECT_LT(seconds(samples), 1.0);
}

}  // namespace
