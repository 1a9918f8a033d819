// SSML and the stream's ending heard in the bundled voice's audio: a break's
// silence, a rate's length, and the level a stream ends at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_measures.h"
#include "last_error.h"
#include "velto.h"

namespace {

using velto_test::audible_span;
using velto_test::inner_silence;

const std::string MODEL = VELTO_BINARY_DIR "/voices/velto-en-us.onnx";

class SsmlAudio : public testing::Test {
protected:
    void SetUp() override {
        velto_set_log_level(VELTO_LOG_OFF);
        ASSERT_EQ(velto_init(nullptr), 0);
        voice_ = velto_load_voice(MODEL.c_str(), nullptr);
        ASSERT_GE(voice_, 0) << velto_test::error_text();
        rate_ = velto_get_voice_sample_rate(voice_);
    }
    void TearDown() override {
        velto_shutdown();
        velto_set_log_level(VELTO_LOG_ALL);
    }

    std::vector<int16_t> ssml(const std::string &inner) {
        const std::string document = "<speak>" + inner + "</speak>";
        int16_t *samples = nullptr;
        size_t count = 0;
        EXPECT_EQ(velto_speak_ssml(voice_, document.c_str(), &samples, &count), 0) << velto_test::error_text();
        std::vector<int16_t> out(samples, samples + count);
        velto_free_audio(samples);
        return out;
    }

    double ms(size_t samples) const { return 1000.0 * static_cast<double>(samples) / rate_; }

    int voice_ = -1;
    int rate_ = 0;
};

// The voice's own quiet edges around a piece are the same with any break,
// so a break's silence is what it adds to a break of none.
TEST_F(SsmlAudio, BreakIsSilenceOfItsLength) {
    const size_t none = inner_silence(ssml("Hello there.<break time=\"0ms\"/>How are you?"));
    for (int asked : {250, 500, 1500}) {
        const size_t with =
            inner_silence(ssml("Hello there.<break time=\"" + std::to_string(asked) + "ms\"/>How are you?"));
        EXPECT_NEAR(ms(with) - ms(none), asked, 1.0) << asked;
    }
}

TEST_F(SsmlAudio, RateStretchesItsSpan) {
    for (const char *sentence :
         {"The birch canoe slid on the smooth planks.", "Is this the right way to the station?"}) {
        const std::string text(sentence);
        const double normal = static_cast<double>(audible_span(ssml(text)));
        EXPECT_NEAR(audible_span(ssml("<prosody rate=\"50%\">" + text + "</prosody>")) / normal, 2.0, 0.06) << text;
        EXPECT_NEAR(audible_span(ssml("<prosody rate=\"200%\">" + text + "</prosody>")) / normal, 0.5, 0.03) << text;
    }
}

// With no trailing silence the last 10 ms are the fade's end; with the
// default, 200 ms of silence follow it.
TEST_F(SsmlAudio, StreamEndsFadedAndThenSilent) {
    ASSERT_EQ(velto_set_trailing_silence(voice_, 0), 0);
    for (const char *text : {"Glue the sheet to the dark blue background.", "Where were they when the noise started?",
                             "The wide road shimmered in the hot sun"}) {
        int16_t *samples = nullptr;
        size_t count = 0;
        ASSERT_EQ(velto_speak_text(voice_, text, &samples, &count), 0);
        const size_t tail = static_cast<size_t>(rate_ / 100);
        double sum = 0.0;
        for (size_t i = count - tail; i < count; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        velto_free_audio(samples);
        EXPECT_LT(20.0 * std::log10(std::sqrt(sum / static_cast<double>(tail)) / 32768.0 + 1e-12), -40.0) << text;
    }
    ASSERT_EQ(velto_set_trailing_silence(voice_, 200), 0);
    const std::vector<int16_t> ended = ssml("Hello.");
    ASSERT_GT(ended.size(), static_cast<size_t>(rate_ / 5));
    EXPECT_TRUE(std::all_of(ended.end() - rate_ / 5, ended.end(), [](int16_t x) { return x == 0; }));
}

}  // namespace
