// The generated test voices and what it takes to speak with them in a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "last_error.h"
#include "velto.h"

namespace velto_test {

// A generated model; its configuration is the same path with ".json".
inline std::string voice_path(const std::string &stem) {
    return std::string(VELTO_TEST_MODELS_DIR) + "/" + stem + ".onnx";
}

// Another file of the generated set, such as a configuration of its own.
inline std::string model_file(const std::string &name) { return std::string(VELTO_TEST_MODELS_DIR) + "/" + name; }

// Every test starts from an initialised library and leaves it shut down.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velto_init(nullptr), 0) << error_text(); }
    void TearDown() override { velto_shutdown(); }

    static int load(const std::string &stem) {
        const int voice = velto_load_voice(voice_path(stem).c_str(), nullptr);
        EXPECT_GE(voice, 0) << stem << ": " << error_text();
        return voice;
    }
};

// An initialised library with the echo voice loaded as voice_, and the
// library's lines off.
class EchoVoiceTest : public EngineTest {
protected:
    void SetUp() override {
        velto_set_log_level(VELTO_LOG_OFF);
        EngineTest::SetUp();
        voice_ = load("echo");
    }
    void TearDown() override {
        EngineTest::TearDown();
        velto_set_log_level(VELTO_LOG_ALL);
    }

    int voice_ = -1;
};

// One velto_speak_to_buffer call with its outcome and everything it printed.
struct Speech {
    int result = 0;
    std::vector<int16_t> samples;
    bool delivered_buffer = false;
    std::string error;
    std::string log;
};

inline Speech speak(int voice, const char *text) {
    Speech speech;
    int16_t *samples = nullptr;
    int count = 0;
    {
        CaptureStderr capture;
        speech.result = velto_speak_to_buffer(voice, text, &samples, &count);
        speech.log = capture.text();
    }
    speech.error = error_text();
    speech.delivered_buffer = samples != nullptr;
    if (samples != nullptr) {
        speech.samples.assign(samples, samples + count);
    }
    velto_free_audio(samples);
    return speech;
}

// What an echo voice received, decoded from its output: the reference
// sample 32767 (so that normalisation leaves every value as it was), the id
// count, the three scales times 1000, the speaker (sid_echo only) and the ids.
struct Echo {
    int64_t length = -1;
    int scales[3] = {-1, -1, -1};
    int speaker = -1;
    std::vector<int64_t> ids;
};

inline Echo decode_echo(const std::vector<int16_t> &samples, bool with_speaker = false) {
    Echo echo;
    const size_t head = with_speaker ? 6 : 5;
    if (samples.size() < head || samples[0] != 32767) {
        ADD_FAILURE() << "not an echo: " << samples.size() << " samples";
        return echo;
    }
    echo.length = samples[1];
    for (int i = 0; i < 3; ++i) {
        echo.scales[i] = samples[2 + i];
    }
    if (with_speaker) {
        echo.speaker = samples[5];
    }
    echo.ids.assign(samples.begin() + static_cast<std::ptrdiff_t>(head), samples.end());
    return echo;
}

}  // namespace velto_test
