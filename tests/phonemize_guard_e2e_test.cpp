// Hostile text through the whole engine: every text that took espeak-ng 1.51
// down, spoken with the echo voice set to each of the five espeak-ng voices,
// all in one process. Each call either speaks or fails with a message; the
// process lives.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "hostile_texts.h"
#include "test_voices.h"
#include "velto.h"

namespace {

using velto_test::EngineTest;

// The echo voice's configuration with another espeak-ng voice, written into
// this test's own directory of the build tree.
std::string echo_config_for(const std::string &espeak_voice) {
    std::ifstream in(velto_test::model_file("echo.onnx.json"));
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex voice_entry(R"("voice"\s*:\s*"[^"]*")");
    EXPECT_TRUE(std::regex_search(config, voice_entry));
    const std::filesystem::path dir = std::filesystem::path(VELTO_BINARY_DIR) / "tests" / "guard_e2e";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / ("echo-" + espeak_voice + ".onnx.json");
    std::ofstream(path) << std::regex_replace(config, voice_entry, "\"voice\": \"" + espeak_voice + "\"");
    return path.string();
}

class HostileSpeech : public EngineTest {};

TEST_F(HostileSpeech, EveryVoiceSpeaksOrFailsWithAMessage) {
    const std::vector<std::string> texts = velto_test::hostile_texts();
    for (const char *espeak_voice : velto_test::GUARD_VOICES) {
        const std::string config = echo_config_for(espeak_voice);
        const int voice = velto_load_voice(velto_test::voice_path("echo").c_str(), config.c_str());
        ASSERT_GE(voice, 0) << espeak_voice << ": " << velto_test::error_text();
        int spoken = 0;
        for (const std::string &text : texts) {
            const velto_test::Speech speech = velto_test::speak(voice, text.c_str());
            if (speech.result == 0) {
                EXPECT_TRUE(speech.delivered_buffer) << espeak_voice << ": " << text.substr(0, 80);
                ++spoken;
            } else {
                EXPECT_EQ(speech.result, -1) << espeak_voice << ": " << text.substr(0, 80);
                EXPECT_FALSE(speech.error.empty()) << espeak_voice << ": " << text.substr(0, 80);
            }
        }
        // Most of these texts are words once the guard has broken them up.
        EXPECT_GT(spoken, static_cast<int>(texts.size()) / 2) << espeak_voice;
        velto_unload_voice(voice);
    }
}

}  // namespace
