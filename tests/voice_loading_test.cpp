// Loading voices into the eight slots, their accessors and settings, and the
// library's lifecycle around them, through real ONNX Runtime sessions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture_stderr.h"
#include "test_voices.h"
#include "velto.h"

namespace {

using velto_test::CaptureStderr;
using velto_test::decode_echo;
using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::model_file;
using velto_test::speak;
using velto_test::voice_path;

// A directory of its own, removed with everything in it.
class ScratchDir {
public:
    // mkdtemp() writes the unique name over the X's in place, which is why the pattern is a local
    // array and not a pointer to a literal.
    ScratchDir() {
        char pattern[] = "/tmp/velto_voice_loading.XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Everything one velto_load_voice() call leaves behind: the slot number or -1, the last error as
// it stood right afterwards, and what was printed to stderr meanwhile.
struct Load {
    int result;
    std::string error;
    std::string log;
};

// Capturing starts before the call and ends with this function, so the log holds the output of
// this one load. A null config makes the library form the path itself, as the model path plus
// ".json".
Load load_voice(const char *model, const char *config) {
    Load load{};
    CaptureStderr capture;
    load.result = velto_load_voice(model, config);
    load.log = capture.text();
    load.error = error_text();
    return load;
}

// A plain TEST, not the fixture: nothing in this test calls velto_init(), and that is the state it
// needs.
TEST(VoiceLoading, RefusedBeforeInit) {
    const Load load = load_voice(voice_path("echo").c_str(), nullptr);
    EXPECT_EQ(load.result, -1);
    // The escaped bytes are the UTF-8 form of an em dash. The space after \x94 matters, since a
    // hex escape would swallow a following hex digit.
    EXPECT_EQ(load.error, "Not initialized \xE2\x80\x94 call velto_init() first");
}

using VoiceLoadingTest = EngineTest;

TEST_F(VoiceLoadingTest, LoadsIntoTheFirstSlotAndReports) {
    const std::string model = voice_path("echo");
    const Load load = load_voice(model.c_str(), nullptr);
    ASSERT_EQ(load.result, 0) << load.error;
    EXPECT_EQ(load.error, "");
    // Both lines are searched for as one string, so they must be adjacent and in this order: the
    // configuration is read and reported before the model is opened.
    EXPECT_NE(load.log.find("[velto] Voice 0: voice=en-us, sample_rate=16000, phonemes=396\n"
                            "[velto] Loading ONNX model: " +
                            model + "\n"),
              std::string::npos)
        << load.log;
    EXPECT_NE(load.log.find("[velto] Voice 0 loaded successfully\n"), std::string::npos) << load.log;
    EXPECT_EQ(velto_get_voice_sample_rate(0), 16000);
    EXPECT_EQ(velto_get_num_speakers(0), 1);
}

TEST_F(VoiceLoadingTest, GivenConfigurationReplacesTheDefaultOne) {
    // The configuration beside the echo model says 16000, so a rate of 8000 can only come from the
    // file given here.
    const int voice = velto_load_voice(voice_path("echo").c_str(), model_file("rate_8000.json").c_str());
    ASSERT_GE(voice, 0) << error_text();
    EXPECT_EQ(velto_get_voice_sample_rate(voice), 8000);
}

TEST_F(VoiceLoadingTest, SpeakerCountComesFromTheConfiguration) {
    // Both voices stay loaded together, so the two counts also show that each slot keeps its own.
    const int single = load("echo");
    const int several = load("sid_echo");
    EXPECT_EQ(velto_get_num_speakers(single), 1);
    EXPECT_EQ(velto_get_num_speakers(several), 4);
}

struct LoadFailure {
    const char *name;
    std::string model;
    std::string config;  // empty: none given
    std::string error;   // exact, or a prefix when ends with "..."
    std::string line;    // a line that must have been printed, if any
};

// Builds a path of exactly length bytes. For 1018, the 13 bytes of the directory and the 5 of
// ".onnx" leave 1000 to fill with 'v'. The subtraction is unsigned, so length must be at least 18.
std::string long_path(size_t length) {
    std::string path = "/nonexistent/";
    path.append(length - path.size() - 5, 'v');
    return path + ".onnx";
}

TEST_F(VoiceLoadingTest, FailuresReportAndLeaveTheSlotFree) {
    const std::string missing = model_file("missing.onnx");
    const ScratchDir scratch;
    const std::string fifo = scratch.path() + "/voice.onnx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A good configuration for the directory, FIFO and device rows, so that those loads get past
    // parsing and fail on the model itself.
    const std::string config = voice_path("echo") + ".json";
    // The formed configuration path just fits at 1018 bytes of model path
    // (1023 with ".json"); one byte more would have to be cut.
    const std::string fits = long_path(1018);
    const std::string too_long = long_path(1019);
    const LoadFailure cases[] = {
        {"configuration missing", missing, "", "Failed to parse config: " + missing + ".json",
         "Cannot open config: " + missing + ".json\n"},
        {"given configuration missing", voice_path("echo"), missing + ".cfg",
         "Failed to parse config: " + missing + ".cfg", ""},
        {"longest formed path", fits, "", "Failed to parse config: " + fits + ".json",
         "Cannot open config: " + fits + ".json\n"},
        {"formed path too long", too_long, "", "Config path too long: " + too_long, ""},
        {"not a model", voice_path("not_a_model"), "", "ONNX Runtime: ...",
         "[velto] Voice 0: voice=en-us, sample_rate=22050, phonemes=396\n"},
        {"model missing", missing, model_file("no_map.json"), "ONNX Runtime: ...",
         "[velto] Loading ONNX model: " + missing + "\n"},
        // Refused before ONNX Runtime opens them: a FIFO would block for good.
        {"model is a directory", scratch.path(), config, "Model is not a regular file: " + scratch.path(),
         "[velto] Voice 0: voice=en-us, sample_rate=16000, phonemes=396\n"},
        {"model is a FIFO", fifo, config, "Model is not a regular file: " + fifo, ""},
        {"model is a device", "/dev/null", config, "Model is not a regular file: /dev/null", ""},
    };
    // All rows share one engine and each expects slot 0 to be free afterwards, so a load that
    // wrongly kept its slot shows up in the row that caused it.
    for (const LoadFailure &c : cases) {
        SCOPED_TRACE(c.name);
        const Load load = load_voice(c.model.c_str(), c.config.empty() ? nullptr : c.config.c_str());
        EXPECT_EQ(load.result, -1);
        if (c.error.ends_with("...")) {
            // rfind() with position 0 is a starts-with test. "ONNX Runtime: ..." has 17 characters
            // and is compared by its first 14; the size check below then wants at least 4
            // characters of actual message after that prefix.
            EXPECT_EQ(load.error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << load.error;
            EXPECT_GT(load.error.size(), c.error.size()) << load.error;
        } else {
            // Only the long paths are cut: "Failed to parse config: " and the longest formed path
            // make 24 + 1023 = 1047 bytes, of which 511 are compared. For shorter messages
            // substr() returns the whole string.
            EXPECT_EQ(load.error, c.error.substr(0, 511));  // the last error holds 511 bytes
        }
        // Searches for the stored error followed by a line break, so the printed line must end
        // where the stored one does, even for a message that was cut.
        EXPECT_NE(load.log.find("[velto] ERROR: " + load.error + "\n"), std::string::npos) << load.log;
        if (!c.line.empty()) {
            EXPECT_NE(load.log.find(c.line), std::string::npos) << load.log;
        }
        EXPECT_EQ(velto_get_voice_sample_rate(0), -1);
    }
    // A path too long to form opens nothing at all.
    const Load load = load_voice(too_long.c_str(), nullptr);
    // The "configuration missing" row shows that this text is printed when a configuration cannot
    // be opened, so its absence means no opening was tried.
    EXPECT_EQ(load.log.find("Cannot open config"), std::string::npos) << load.log;
    // Nothing was left behind: the next good load takes slot 0.
    EXPECT_EQ(velto_load_voice(voice_path("echo").c_str(), nullptr), 0) << error_text();
}

// A sample rate outside what real audio uses would be written into WAV
// headers (0 Hz, or 4294967295 Hz for -1): refused when the voice loads.
TEST_F(VoiceLoadingTest, SampleRateOutsideRealAudioIsRefused) {
    std::ifstream in(voice_path("echo") + ".json");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string echo_config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string rate_member = "\"sample_rate\": 16000";
    // Every case replaces this member. Were it not found, replace() below would get npos as its
    // position and throw.
    ASSERT_NE(echo_config.find(rate_member), std::string::npos);
    const ScratchDir scratch;
    struct Case {
        const char *value;  // in place of 16000; null drops the member
        int rate;           // what the voice runs at, or what the message shows
        bool loads;
    };
    // Covers both limits from either side: 999 and 768001 are refused, 1000 and 768000 load. The
    // refused rows show the number as an int: a quoted or null value appears as 0, 4294967295 as
    // -1. Without the member the voice runs at 22050.
    const Case cases[] = {
        {"0", 0, false},      {"-1", -1, false},        {"\"22050\"", 0, false},   {"null", 0, false},
        {"1e999", 1, false},  {"999", 999, false},      {"768001", 768001, false}, {"4294967295", -1, false},
        {"1000", 1000, true}, {"768000", 768000, true}, {"22050", 22050, true},    {nullptr, 22050, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "no sample_rate");
        std::string text = echo_config;
        const std::string replacement = c.value != nullptr ? std::string("\"sample_rate\": ") + c.value : "";
        text.replace(text.find(rate_member), rate_member.size(), replacement);
        const std::string config = scratch.path() + "/voice.json";
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the load reads it. Each case overwrites the file of the one before.
        std::ofstream(config) << text;
        const Load load = load_voice(voice_path("echo").c_str(), config.c_str());
        if (c.loads) {
            ASSERT_EQ(load.result, 0) << load.error;
            EXPECT_EQ(velto_get_voice_sample_rate(0), c.rate);
            // Every case expects slot 0, so a voice that loaded has to leave before the next one.
            velto_unload_voice(0);
        } else {
            EXPECT_EQ(load.result, -1);
            EXPECT_EQ(load.error, "Unusable sample rate in config " + config + ": " + std::to_string(c.rate) +
                                      " Hz (expected 1000 to 768000)");
            // The rate is checked before the model is opened, so a refused configuration costs no
            // model load.
            EXPECT_EQ(load.log.find("Loading ONNX model"), std::string::npos) << load.log;
            EXPECT_EQ(velto_get_voice_sample_rate(0), -1);
        }
    }
}

TEST_F(VoiceLoadingTest, NullModelPath) {
    // The configuration is one that parses, which leaves the null model path as the only reason to
    // refuse.
    const Load load = load_voice(nullptr, model_file("no_map.json").c_str());
    EXPECT_EQ(load.result, -1);
    EXPECT_EQ(load.error, "model_path is NULL");
}

TEST_F(VoiceLoadingTest, EightSlotsNinthRefusedFreedSlotReused) {
    // Slots are handed out in ascending order from 0, which the expected ids rely on.
    for (int expected = 0; expected < MAX_VOICES; ++expected) {
        EXPECT_EQ(load("mixed"), expected);
    }
    const Load ninth = load_voice(voice_path("mixed").c_str(), nullptr);
    EXPECT_EQ(ninth.result, -1);
    EXPECT_EQ(ninth.error, "Maximum voices (8) already loaded");
    // Compares the whole log, not a part of it: with no slot free, the load must stop before it
    // reports a configuration or a model.
    EXPECT_EQ(ninth.log, "[velto] ERROR: Maximum voices (8) already loaded\n");

    // With two slots free, the lowest is taken first: the next load gets 2, the one after it 5.
    velto_unload_voice(2);
    velto_unload_voice(5);
    EXPECT_EQ(velto_get_voice_sample_rate(2), -1);
    EXPECT_EQ(load("echo"), 2);
    EXPECT_EQ(velto_get_voice_sample_rate(2), 16000);
    EXPECT_EQ(load("echo"), 5);
}

TEST_F(VoiceLoadingTest, InvalidIdsAreIgnoredByAccessors) {
    const int voice = load("echo");
    velto_unload_voice(voice);
    // One id below the range, one just past the last slot, one in range whose slot is empty, and
    // one far outside. The setters return nothing to check; they pass by doing no harm.
    for (const int id : {-1, 8, voice, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(velto_get_voice_sample_rate(id), -1);
        EXPECT_EQ(velto_get_num_speakers(id), -1);
        velto_set_speed(id, 2.0f);
        velto_set_speaker(id, 1);
        velto_set_noise(id, 0.5f, 0.5f);
    }
}

TEST_F(VoiceLoadingTest, SettingsDoNotSurviveAReload) {
    const int voice = load("echo");
    velto_set_speed(voice, 2.0f);
    velto_set_noise(voice, 0.5f, 0.5f);
    velto_unload_voice(voice);
    // The test proves something only if the new voice lands in the slot that held the changed
    // settings, hence the ASSERT.
    ASSERT_EQ(load("echo"), voice);
    const auto echo = decode_echo(speak(voice, "hello").samples);
    // The scales of a freshly loaded voice; the speed of 2 and the noise of 0.5 set before the
    // unload must not show in them.
    EXPECT_EQ(echo.scales[0], 333);
    EXPECT_EQ(echo.scales[1], 1500);
    EXPECT_EQ(echo.scales[2], 250);
}

TEST_F(VoiceLoadingTest, AFailedLoadsMessageOutlivesOtherCallsUntilTheNextSpeech) {
    const int voice = load("echo");
    // Sets the error that the calls below must leave alone: a setter, an accessor and the
    // unloading of an empty slot. Only the speech that follows clears it, back to a null pointer.
    EXPECT_EQ(velto_load_voice(nullptr, nullptr), -1);
    velto_set_speed(voice, 1.0f);
    EXPECT_EQ(velto_get_voice_sample_rate(voice), 16000);
    velto_unload_voice(7);
    EXPECT_EQ(error_text(), "model_path is NULL");
    EXPECT_EQ(speak(voice, "hello").result, 0);
    EXPECT_EQ(velto_get_error(), nullptr);
}

TEST(EngineLifecycle, InitShutdownInitSpeaksAfresh) {
    // The second round repeats the first exactly. Getting slot 0 again shows that the shutdown
    // gave up the voice as well as the engine.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(velto_init(nullptr), 0) << error_text();
        const int voice = velto_load_voice(voice_path("echo").c_str(), nullptr);
        ASSERT_EQ(voice, 0) << error_text();
        const auto speech = speak(voice, "hello");
        EXPECT_EQ(speech.result, 0) << speech.error;
        EXPECT_EQ(decode_echo(speech.samples).length, static_cast<int64_t>(speech.samples.size()) - 5);
        // Capturing starts after the speech, so the exact match sees the shutdown's lines alone.
        // The voice is still loaded here, and velto_shutdown() has to unload it.
        CaptureStderr capture;
        velto_shutdown();
        EXPECT_EQ(capture.text(), "[velto] Voice 0 unloaded\n[velto] Shut down\n");
    }
    EXPECT_EQ(speak(0, "hello").error, "Not initialized");
}

TEST(EngineLifecycle, SecondInitKeepsVoicesSpeaking) {
    ASSERT_EQ(velto_init(nullptr), 0);
    const int voice = velto_load_voice(voice_path("echo").c_str(), nullptr);
    ASSERT_EQ(voice, 0) << error_text();
    // The refused call must change nothing but the last error; the speech below shows that the
    // voice loaded earlier still works.
    EXPECT_EQ(velto_init(nullptr), -1);
    EXPECT_EQ(error_text(), "Already initialized");
    EXPECT_EQ(speak(voice, "hello").result, 0);
    // No fixture cleans up after a plain TEST, and an engine left running would make the next
    // velto_init() fail.
    velto_shutdown();
}

}  // namespace
