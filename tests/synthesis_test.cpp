// Speaking to a buffer through real espeak-ng and real ONNX Runtime: what the
// model is sent, how its output is normalised, and every way it can fail.

#include "synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "sample_gain.h"
#include "test_voices.h"
#include "velto.h"
#include "voice_table.h"

namespace {

using velto_test::decode_echo;
using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::model_file;
using velto_test::speak;
using velto_test::Speech;
using velto_test::voice_path;

// Speaks short texts with small generated models and checks the return code, the output pointers,
// the last error and the printed log. The echo models give their inputs back as samples, so
// decode_echo shows the ids, scales and speaker that were sent, and expected_ids works out the
// same ids step by step for comparison. Other models give outputs that test normalisation, or that
// make a stage of the pipeline fail. One test calls the inner synthesize_codepoints directly and
// must arrive at the samples of the public call. All tests but the first run on a library the
// fixture has initialised.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The ids the pipeline should send for a text, worked out with the building
// blocks themselves.
std::vector<int64_t> expected_ids(const char *text) {
    model_config config;
    EXPECT_EQ(parse_model_config(voice_path("echo").append(".json").c_str(), &config), 0);
    std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
    const int n = phonemize_text(config.espeak_voice, text, codepoints.data(), MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids(MAX_SYNTH_SYMBOLS);
    // The buffer starts at the pipeline's own limit and shrinks to the number of ids written, so
    // that comparing vectors also compares their lengths.
    ids.resize(static_cast<size_t>(phonemes_to_ids(codepoints.data(), n, &config, ids.data(), MAX_SYNTH_SYMBOLS)));
    return ids;
}

// A plain TEST without the fixture, so velto_init has not run. The second call has every argument
// wrong and still gets the same message, which shows that this check comes first.
TEST(SpeakArguments, NotInitializedWhateverTheArguments) {
    int16_t *samples = nullptr;
    int count = 0;
    EXPECT_EQ(velto_speak_to_buffer(0, "hello", &samples, &count), -1);
    EXPECT_EQ(error_text(), "Not initialized");
    EXPECT_EQ(velto_speak_to_buffer(-1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(error_text(), "Not initialized");
}

using SynthesisTest = EngineTest;

TEST_F(SynthesisTest, ArgumentChecksLeaveTheOutputsAlone) {
    const int voice = load("echo");
    int16_t sentinel[1] = {7};
    int16_t *samples = sentinel;
    int count = 77;
    struct Case {
        int voice;
        const char *text;
        int16_t **samples;
        int *count;
        const char *error;
    };
    // Each row has a single bad argument, so the table fixes the messages but not the order of the
    // checks. Only one voice is loaded, and id 3 is an empty slot.
    const Case cases[] = {
        {-1, "hello", &samples, &count, "Invalid voice_id: -1"},
        {8, "hello", &samples, &count, "Invalid voice_id: 8"},
        {3, "hello", &samples, &count, "Invalid voice_id: 3"},
        {voice, nullptr, &samples, &count, "Empty text"},
        {voice, "", &samples, &count, "Empty text"},
        {voice, "hello", nullptr, &count, "NULL output pointers"},
        {voice, "hello", &samples, nullptr, "NULL output pointers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        velto_test::CaptureStderr capture;
        EXPECT_EQ(velto_speak_to_buffer(c.voice, c.text, c.samples, c.count), -1);
        EXPECT_EQ(capture.text(), std::string("[velto] ERROR: ") + c.error + "\n");
        EXPECT_EQ(error_text(), c.error);
        // A call refused for its arguments leaves both outputs untouched, while a failure later in
        // the pipeline sets them to null and 0, as the next test checks.
        EXPECT_EQ(samples, sentinel);
        EXPECT_EQ(count, 77);
    }
}

struct PipelineFailure {
    const char *voice;   // generated model
    const char *config;  // configuration file of its own, or null
    const char *text;
    std::string error;  // exact, or a prefix when it ends with "..."
    const char *line;   // printed before the error, if not null
};

TEST_F(SynthesisTest, PipelineFailuresDeliverNothing) {
    // The rows follow the pipeline: phonemes, ids, the model run, then the checks of its output.
    // Element type 7 is ONNX's int64. A last dimension of 5 with 0 elements means another
    // dimension is 0. 3000000000 samples are more than a 32-bit int count can hold (2147483647).
    const PipelineFailure cases[] = {
        {"echo", nullptr, " ", "Phonemization failed for text", nullptr},
        {"echo", "unknown_espeak_voice.json", "hello", "Phonemization failed for text",
         "Failed to set espeak voice: xx-no-such-voice\n"},
        {"echo", "no_map.json", "hello", "Phoneme ID conversion failed", "[velto] Phonemes: "},
        {"misnamed_input", nullptr, "hello", "ONNX Runtime: ...", "[velto] Running ONNX inference"},
        {"float_ids", nullptr, "hello", "ONNX Runtime: ...", nullptr},
        {"misnamed_output", nullptr, "hello", "ONNX Runtime: ...", nullptr},
        // The speaker input is required by this model but no speaker is set.
        {"sid_echo", nullptr, "hello", "ONNX Runtime: ...", nullptr},
        {"int64_output", nullptr, "hello", "Model output is not a float tensor (element type 7)", nullptr},
        {"scalar_output", nullptr, "hello", "Model output has no dimensions", nullptr},
        {"hollow_output", nullptr, "hello",
         "Model output shape does not hold its samples (last dimension 5, 0 elements)", nullptr},
        {"huge_output", nullptr, "hello", "Model output too long (3000000000 samples)", nullptr},
    };
    for (const PipelineFailure &c : cases) {
        SCOPED_TRACE(std::string(c.voice) + " " + (c.config != nullptr ? c.config : ""));
        const std::string config = c.config != nullptr ? model_file(c.config) : std::string();
        const int voice = velto_load_voice(voice_path(c.voice).c_str(), c.config != nullptr ? config.c_str() : nullptr);
        ASSERT_GE(voice, 0) << error_text();

        int16_t sentinel[1] = {7};
        int16_t *samples = sentinel;
        int count = 77;
        velto_test::CaptureStderr capture;
        EXPECT_EQ(velto_speak_to_buffer(voice, c.text, &samples, &count), -1);
        const std::string log = capture.text();
        const std::string error = error_text();
        EXPECT_EQ(samples, nullptr);
        EXPECT_EQ(count, 0);
        // "ONNX Runtime: ..." has 17 characters; without the dots, the 14 left must open the
        // message. The message must also be longer than 17, so the runtime's own words have to
        // follow the prefix.
        if (c.error.ends_with("...")) {
            EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << error;
            EXPECT_GT(error.size(), c.error.size()) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(contains(log, "[velto] ERROR: " + error + "\n")) << log;
        if (c.line != nullptr) {
            // A missing line fails too: find then gives npos, the largest value, which is less
            // than nothing.
            EXPECT_LT(log.find(c.line), log.find("[velto] ERROR: ")) << log;
        }
        EXPECT_FALSE(contains(log, "[velto] Generated")) << log;
        // Voice ids end below MAX_VOICES, so a table that loads a voice for each row gives each
        // one back before the next.
        velto_unload_voice(voice);
    }
}

TEST_F(SynthesisTest, SendsTheFramedIdsTheirCountAndTheConfiguredScales) {
    const int voice = load("echo");
    const Speech speech = speak(voice, "Hello world.");
    ASSERT_EQ(speech.result, 0) << speech.error;
    EXPECT_EQ(velto_get_error(), nullptr);
    const auto echo = decode_echo(speech.samples);
    const std::vector<int64_t> ids = expected_ids("Hello world.");
    // Stops the test before front(), ids[1] and back() read from a list that is too short.
    ASSERT_GE(ids.size(), 4u);
    // Both sides come from the same phonemizer and id map, so this shows that the ids arrive
    // unchanged. The literal 1, 0 and 2 below pin the framing itself.
    EXPECT_EQ(echo.ids, ids);
    EXPECT_EQ(echo.length, static_cast<int64_t>(ids.size()));
    EXPECT_EQ(ids.front(), 1);  // start, then pad
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids.back(), 2);  // end
    EXPECT_EQ(echo.scales[0], 333);
    EXPECT_EQ(echo.scales[1], 1500);
    EXPECT_EQ(echo.scales[2], 250);

    const std::string count = std::to_string(speech.samples.size());
    EXPECT_TRUE(contains(speech.log, "[velto] Phoneme IDs: " + std::to_string(ids.size()) +
                                         "\n"
                                         "[velto] Running ONNX inference (noise=0.333, speed=1.500, nw=0.250)...\n"))
        << speech.log;
    // 0.00 holds only for a short text: from 80 samples on, 80 / 16000 = 0.005 seconds, the
    // rounded figure can change.
    EXPECT_TRUE(contains(speech.log, "[velto] Generated " + count + " audio samples (0.00 seconds @ 16000Hz)\n"))
        << speech.log;
    EXPECT_EQ(speech.log.rfind("[velto] Phonemes: ", 0), 0u) << speech.log;
}

TEST_F(SynthesisTest, OverridesAboveZeroReplaceTheConfiguredScales) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float speed, noise_scale, noise_w;
        // In the order the model receives them, noise, speed, noise_w, which differs from the
        // fields above. A speed of 2.0 therefore shows up as 2000 in the middle.
        int scales[3];
        const char *line;
    };
    const Case cases[] = {
        {2.0f, 0.0f, 0.0f, {333, 2000, 250}, "(noise=0.333, speed=2.000, nw=0.250)"},
        {0.0f, 0.5f, 0.75f, {500, 1500, 750}, "(noise=0.500, speed=1.500, nw=0.750)"},
        {-1.0f, -0.5f, -2.0f, {333, 1500, 250}, "(noise=0.333, speed=1.500, nw=0.250)"},
        {nan, nan, nan, {333, 1500, 250}, "(noise=0.333, speed=1.500, nw=0.250)"},
        {0.001f, 10.0f, nan, {10000, 1, 250}, "(noise=10.000, speed=0.001, nw=0.250)"},
    };
    const int voice = load("echo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The settings stay with the voice from row to row, so a value not above zero must remove
        // an earlier override and not merely be ignored. The first row sets speed 2.0, and the 0.0
        // of the second brings back the configured 1.5, read as 1500.
        velto_set_speed(voice, c.speed);
        velto_set_noise(voice, c.noise_scale, c.noise_w);
        const Speech speech = speak(voice, "hi");
        ASSERT_EQ(speech.result, 0) << speech.error;
        const auto echo = decode_echo(speech.samples);
        EXPECT_EQ(echo.scales[0], c.scales[0]);
        EXPECT_EQ(echo.scales[1], c.scales[1]);
        EXPECT_EQ(echo.scales[2], c.scales[2]);
    }
    velto_set_speed(voice, 2.0f);
    velto_set_noise(voice, 0.0f, 0.0f);
    EXPECT_TRUE(
        contains(speak(voice, "hi").log, "[velto] Running ONNX inference (noise=0.333, speed=2.000, nw=0.250)...\n"));
}

// The seam that speaks a text piece by piece: phonemes in, float audio out,
// the same audio the whole call normalises, at the speed the whole call uses.
TEST_F(SynthesisTest, CodepointPiecesGiveTheAudioOfTheWholeCall) {
    const int voice = load("echo");
    EXPECT_EQ(velto::loaded_voice(-1), nullptr);
    EXPECT_EQ(velto::loaded_voice(MAX_VOICES), nullptr);
    // Only one voice is loaded, so the next slot is within the table but empty.
    EXPECT_EQ(velto::loaded_voice(voice + 1), nullptr);
    velto::voice_slot *slot = velto::loaded_voice(voice);
    ASSERT_NE(slot, nullptr);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The 2.0 row must stay last: its speed remains set on the voice, and the rest of the test
    // expects 2000 from both ways of speaking.
    const struct { float speed, length_scale; } speeds[] = {{0.0f, 1.5f}, {-1.0f, 1.5f}, {nan, 1.5f}, {2.0f, 2.0f}};
    for (const auto &c : speeds) {
        velto_set_speed(voice, c.speed);
        EXPECT_EQ(velto::effective_length_scale(*slot), c.length_scale) << c.speed;
    }

    const Speech whole = speak(voice, "Hello world.");
    ASSERT_EQ(whole.result, 0) << whole.error;
    std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
    const int n = phonemize_text(slot->config.espeak_voice, "Hello world.", codepoints.data(), MAX_SYNTH_SYMBOLS);
    std::vector<float> audio = {1.0f, 2.0f};  // replaced, not appended to
    velto_test::CaptureStderr capture;
    ASSERT_TRUE(velto::synthesize_codepoints(*slot, codepoints.data(), n, audio)) << error_text();
    std::vector<int16_t> samples(audio.size());
    // synthesize_codepoints leaves the audio as raw floats, so the test has to apply the step that
    // velto_speak_to_buffer does itself before the two can be equal.
    velto::normalise_samples(audio.data(), audio.size(), samples.data());
    EXPECT_EQ(samples, whole.samples);
    EXPECT_EQ(decode_echo(samples).scales[1], 2000);
    // text() rewinds its file on each call, so the failure message can print the same log again.
    EXPECT_TRUE(contains(capture.text(), "[velto] Running ONNX inference (noise=0.333, speed=2.000, nw=0.250)...\n"))
        << capture.text();
}

TEST_F(SynthesisTest, SpeakerIsSentOnlyToMultiSpeakerVoices) {
    const int single = load("echo");
    const int several = load("sid_echo");
    // The single-speaker model has no "sid" input: sending one would fail.
    velto_set_speaker(single, 2);
    EXPECT_EQ(speak(single, "hi").result, 0) << error_text();
    // Unlike the scales, 0 is a real setting here and must reach the model. 1000 is passed on as
    // it is.
    for (const int speaker : {0, 3, 1000}) {
        SCOPED_TRACE(speaker);
        velto_set_speaker(several, speaker);
        const Speech speech = speak(several, "hi");
        ASSERT_EQ(speech.result, 0) << speech.error;
        EXPECT_EQ(decode_echo(speech.samples, true).speaker, speaker);
    }
    // A negative speaker means none is set. The input is then left out, and this model, which
    // requires it, fails to run.
    velto_set_speaker(several, -1);
    EXPECT_EQ(speak(several, "hi").result, -1);
}

struct Normalisation {
    const char *voice;
    std::vector<int16_t> samples;
};

TEST_F(SynthesisTest, NormalisesThePeakToFullScale) {
    // Half of full scale is 16383.5 and appears as both 16383 and -16383, so samples are cut
    // toward zero, not rounded or floored. The nan row loses one sample to 0 and keeps its peak,
    // while both infinite rows come out as zeros throughout.
    const Normalisation cases[] = {
        {"mixed", {32767, -32767, 16383, -16383, 0}},
        // Quieter than the floor: scaled as if the peak were 0.01.
        {"quiet", {16383, -16383, 8191}},
        {"silent", {0, 0, 0}},
        {"nan", {32767, 0, -16383}},
        {"inf", {0, 0, 0}},
        {"minus_inf", {0, 0, 0}},
        {"flat", {32767, -16383}},
        // The last dimension counts the samples, read from the start.
        {"rows", {16383, -32767, 8191}},
        {"cube", {32767, 16383}},
    };
    for (const Normalisation &c : cases) {
        SCOPED_TRACE(c.voice);
        const int voice = load(c.voice);
        const Speech speech = speak(voice, "hi");
        EXPECT_EQ(speech.result, 0) << speech.error;
        EXPECT_EQ(speech.samples, c.samples);
        velto_unload_voice(voice);
    }
}

TEST_F(SynthesisTest, EmptyOutputGivesAnEmptyBuffer) {
    const Speech speech = speak(load("empty"), "hi");
    EXPECT_EQ(speech.result, 0) << speech.error;
    // Success with no samples still hands over a pointer that is not null, which tells it apart
    // from a failure's null and 0.
    EXPECT_TRUE(speech.delivered_buffer);
    EXPECT_TRUE(speech.samples.empty());
    EXPECT_TRUE(contains(speech.log, "[velto] Generated 0 audio samples (0.00 seconds @ 22050Hz)\n")) << speech.log;
}

TEST_F(SynthesisTest, VeryLongTextIsSpokenTruncated) {
    std::string text;
    // Each sentence adds 45 bytes, so the loop stops after 445 of them, at 20025 bytes.
    while (text.size() < 20000) {
        text += "The quick brown fox jumps over the lazy dog. ";
    }
    const int voice = load("echo");
    const Speech speech = speak(voice, text.c_str());
    ASSERT_EQ(speech.result, 0) << speech.error;
    // Codepoints and ids are each cut at MAX_SYNTH_SYMBOLS, and the call still succeeds. The 4096
    // echoed as the length shows that the model received the shortened list.
    EXPECT_TRUE(contains(speech.log, "[velto] Phonemes: 4096 codepoints\n")) << speech.log.substr(0, 200);
    EXPECT_TRUE(contains(speech.log, "[velto] Phoneme IDs: 4096\n")) << speech.log.substr(0, 200);
    EXPECT_EQ(decode_echo(speech.samples).length, MAX_SYNTH_SYMBOLS);
}

TEST_F(SynthesisTest, FreeAudioAcceptsNullAndBuffersOutliveTheLibrary) {
    velto_free_audio(nullptr);
    int16_t *samples = nullptr;
    int count = 0;
    ASSERT_EQ(velto_speak_to_buffer(load("mixed"), "hi", &samples, &count), 0) << error_text();
    // The samples are read and freed only after the shutdown, so the buffer must not depend on the
    // library's state. The fixture then shuts the library down a second time.
    velto_shutdown();
    EXPECT_EQ(count, 5);
    EXPECT_EQ(samples[0], 32767);
    velto_free_audio(samples);
}

}  // namespace
