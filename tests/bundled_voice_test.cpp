// The bundled voice spoken through the engine: it loads, it speaks, its pitch
// follows the tune the closing punctuation asks for, and each of its three
// scales does what the README says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "synthesis.h"
#include "velto.h"
#include "voice_table.h"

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

    // Float audio of a text's phonemes with `closing` appended, as a stream
    // hands a piece to the model.
    std::vector<float> speak_piece(const char *text, int32_t closing) const {
        std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
        const int n = phonemize_text("en-us", text, codepoints.data(), MAX_SYNTH_SYMBOLS - 1);
        EXPECT_GT(n, 0) << text;
        codepoints.resize(static_cast<size_t>(std::max(n, 0)));
        if (closing != 0) {
            codepoints.push_back(closing);
        }
        std::vector<float> audio;
        EXPECT_TRUE(velto::synthesize_codepoints(*velto::loaded_voice(voice_), codepoints.data(),
                                                 static_cast<int>(codepoints.size()), audio))
            << velto_get_error();
        return audio;
    }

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

// The pitch of every voiced 40 ms frame, 10 ms apart, in semitones above
// 100 Hz: the lag of the autocorrelation's highest peak between 60 and 400 Hz,
// where that peak holds at least half the frame's energy.
std::vector<double> pitch_of(const std::vector<float> &audio) {
    constexpr int kRate = 22050;
    constexpr int kWindow = kRate / 25;
    constexpr int kHop = kRate / 100;
    float peak = 0;
    for (const float a : audio) {
        peak = std::max(peak, std::fabs(a));
    }
    std::vector<double> pitch;
    for (size_t start = 0; start + kWindow <= audio.size(); start += kHop) {
        const float *x = audio.data() + start;
        double energy = 0;
        for (int i = 0; i < kWindow; ++i) {
            energy += static_cast<double>(x[i]) * x[i];
        }
        if (std::sqrt(energy / kWindow) < 0.05 * peak) {
            continue;
        }
        double best = 0;
        int best_lag = 0;
        for (int lag = kRate / 400; lag <= kRate / 60; ++lag) {
            double sum = 0;
            for (int i = 0; i + lag < kWindow; ++i) {
                sum += static_cast<double>(x[i]) * x[i + lag];
            }
            if (sum > best) {
                best = sum;
                best_lag = lag;
            }
        }
        if (best > 0.5 * energy * (kWindow - best_lag) / kWindow) {
            pitch.push_back(12.0 * std::log2(kRate / static_cast<double>(best_lag) / 100.0));
        }
    }
    return pitch;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct TuneCase {
    const char *name;
    int32_t closing;  // code point appended to the phonemes, 0 for none
    double min_rise;  // least rise (semitones) of the last voiced frames over the frames before
    double max_rise;  // most
};

// Over the last 200 ms of voice a question rises, a statement falls (with or
// without its full stop), an unfinished clause rises a little; every tune
// moves the pitch across the sentence, where espeak-ng's recording is monotone.
TEST_F(BundledVoice, EndsThePieceOnTheTuneItsPunctuationAsks) {
    const TuneCase cases[] = {
        {"question", '?', 2.0, 20.0},       {"full_stop", '.', -20.0, -1.0}, {"exclamation", '!', -20.0, -1.0},
        {"no_punctuation", 0, -20.0, -1.0}, {"comma", ',', 0.5, 20.0},
    };
    for (const TuneCase &c : cases) {
        const std::vector<double> pitch = pitch_of(speak_piece("She lives in the old house by the river", c.closing));
        ASSERT_GT(pitch.size(), 40u) << c.name;
        const double end = median(std::vector<double>(pitch.end() - 4, pitch.end()));
        const double before = median(std::vector<double>(pitch.end() - 20, pitch.end() - 11));
        EXPECT_GE(end - before, c.min_rise) << c.name;
        EXPECT_LE(end - before, c.max_rise) << c.name;
        std::vector<double> sorted = pitch;
        std::sort(sorted.begin(), sorted.end());
        const double range = sorted[sorted.size() * 95 / 100] - sorted[sorted.size() * 5 / 100];
        EXPECT_GT(range, 3.0) << c.name << ": the pitch barely moves";
    }
}

TEST_F(BundledVoice, NoiseScaleVariesTheVoiceAndNoiseWidthJittersDurations) {
    const std::vector<int16_t> usual = speak(kSentence);
    velto_set_noise(voice_, 2.0f, 0.0f);
    const std::vector<int16_t> breathy = speak(kSentence);
    velto_set_noise(voice_, 1e-30f, 0.0f);
    const std::vector<int16_t> clean = speak(kSentence);
    EXPECT_NE(clean, usual);
    EXPECT_EQ(clean, speak(kSentence)) << "the clean voice is the same every time";
    EXPECT_EQ(breathy.size(), usual.size()) << "the noise scale changes no duration";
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

// Overlapping frames are added on ONNX Runtime's threads; a long, slow piece is
// where the run is split between them, and it comes out the same every time.
TEST_F(BundledVoice, ThreadsGiveTheSameSamplesEveryRun) {
    ASSERT_EQ(velto_set_num_threads(4), 0);
    const int voice = load_with(
        write_config("slow_and_varied", R"("inference": {"length_scale": 4, "noise_scale": 4, "noise_w": 4})"));
    velto_set_num_threads(0);
    const char *const text = "His voice was quiet but very clear, and the thunder rolled over the hills.";
    const std::vector<int16_t> first = speak_with(voice, text);
    ASSERT_FALSE(first.empty());
    for (int run = 1; run < 24; ++run) {
        EXPECT_EQ(speak_with(voice, text), first) << "run " << run;
    }
}

// The model declares which of its values share a length, so that ONNX Runtime
// may hand one's buffer to the next; a length declared shared that is not fails
// the run for some shape of input. Pieces at the edges of what the graph takes
// apart (nothing but marks, one sound, marks on both sides, a long run) all speak.
TEST_F(BundledVoice, SpeaksPiecesOfEveryShape) {
    const struct {
        const char *name;
        std::u32string codepoints;
    } cases[] = {
        {"nothing", U""},
        {"stress_only", U"\u02c8"},
        {"length_mark_only", U"\u02d0"},
        {"marks_only", U"\u02c8\u02cc\u02d0\u0329"},
        {"punctuation_only", U".?!,"},
        {"spaces_only", U"   "},
        {"one_vowel", U"\u0259"},
        {"one_consonant", U"s"},
        {"stressed_long_vowel", U"\u02c8i\u02d0"},
        {"marks_around_a_sound", U"\u02d0\u02c8t\u02c8"},
        {"unknown_code_points", U"\u4e2d\U0001F600"},
        {"question", U"h\u02c8a\u026a?"},
        {"long_run", std::u32string(900, U't') + U"\u02c8\u0251\u02d0."},
    };
    for (const auto &c : cases) {
        const std::vector<int32_t> codepoints(c.codepoints.begin(), c.codepoints.end());
        std::vector<float> audio;
        EXPECT_TRUE(velto::synthesize_codepoints(*velto::loaded_voice(voice_), codepoints.data(),
                                                 static_cast<int>(codepoints.size()), audio))
            << c.name << ": " << velto_get_error();
    }
}

}  // namespace

// The unit table lives beside the model, under the name the model gives it:
// a voice moves as its three files, and a model without a whole table fails
// to load with a message that names what is wrong, rather than speaking
// garbage.
TEST(BundledVoiceFiles, LoadOnlyWithTheirWholeUnitTable) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velto_voice_files_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path model = dir / "moved.onnx";
    fs::copy_file(kModel, model);
    fs::copy_file(kModel + ".json", dir / "moved.onnx.json");
    const std::string table = (dir / "velto-en-us.onnx.data").string();
    ASSERT_EQ(velto_init(nullptr), 0) << velto_get_error();

    EXPECT_EQ(velto_load_voice(model.c_str(), nullptr), -1);
    EXPECT_NE(std::string(velto_get_error()).find("does not exist: \"" + table + "\""), std::string::npos)
        << velto_get_error();

    fs::copy_file(kModel + ".data", table);
    fs::resize_file(table, 1000);
    EXPECT_EQ(velto_load_voice(model.c_str(), nullptr), -1);
    EXPECT_NE(std::string(velto_get_error()).find("out of bounds"), std::string::npos) << velto_get_error();

    fs::remove(table);
    fs::copy_file(kModel + ".data", table);
    const int voice = velto_load_voice(model.c_str(), nullptr);
    EXPECT_GE(voice, 0) << velto_get_error();
    int16_t *samples = nullptr;
    int count = 0;
    EXPECT_EQ(velto_speak_to_buffer(voice, kSentence, &samples, &count), 0) << velto_get_error();
    EXPECT_GT(count, 0);
    velto_free_audio(samples);
    velto_shutdown();
    fs::remove_all(dir);
}
