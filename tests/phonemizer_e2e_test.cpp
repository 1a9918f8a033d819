// The whole engine with espeak-ng in its helper, in one process and ten
// espeak-ng voices: every text that ever took espeak-ng down, a helper
// killed in the middle of a call, a thousand calls with a hundred helper
// deaths. Each call speaks or fails with its line; the process lives, and
// keeps its threads, descriptors, children and locale as they were.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "capture_stderr.h"
#include "case_name.h"
#include "hostile_texts.h"
#include "test_voices.h"
#include "velto.h"

namespace {

using velto_test::EngineTest;

// Set before any helper starts: the test-only helper with probes, so a text
// can make it die on purpose.
const bool g_hooks = setenv("VELTO_PHONEMIZER", VELTO_PROBES_HELPER, 1) == 0;

struct voice_case {
    const char *espeak_voice;
    const char *ordinary;  // a sentence the voice speaks
};

constexpr voice_case VOICES[] = {
    {"en-us", "Hello there."}, {"de", "Guten Tag."}, {"fr", "Bonjour."}, {"es", "Hola."},   {"ru", "Привет."},
    {"hi", "नमस्ते।"},           {"vi", "Xin chào."},  {"yue", "你好。"},  {"cmn", "你好。"}, {"ar", "مرحبا."},
};

std::string echo_config_for(const std::string &espeak_voice) {
    std::ifstream in(velto_test::model_file("echo.onnx.json"));
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex voice_entry(R"("voice"\s*:\s*"[^"]*")");
    const std::filesystem::path dir = std::filesystem::path(VELTO_BINARY_DIR) / "tests" / "phonemizer_e2e";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / ("echo-" + espeak_voice + ".onnx.json");
    std::ofstream(path) << std::regex_replace(config, voice_entry, "\"voice\": \"" + espeak_voice + "\"");
    return path.string();
}

int load_echo(const char *espeak_voice) {
    const int voice = velto_load_voice(velto_test::voice_path("echo").c_str(), echo_config_for(espeak_voice).c_str());
    EXPECT_GE(voice, 0) << espeak_voice << ": " << velto_test::error_text();
    return voice;
}

// A failed call names its failure, and the phonemizer's line says why.
void expect_spoken_or_reported(const velto_test::Speech &speech, const std::string &what) {
    if (speech.result == 0) {
        EXPECT_TRUE(speech.delivered_buffer) << what;
        return;
    }
    EXPECT_EQ(speech.result, -1) << what;
    EXPECT_FALSE(speech.error.empty()) << what;
}

int count_entries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

int thread_count() { return count_entries("/proc/self/task"); }
int descriptor_count() { return count_entries("/proc/self/fd"); }

// Children of this process, and how many of them are zombies.
struct children {
    int alive = 0;
    int zombies = 0;
};

children count_children() {
    children out;
    const std::string me = std::to_string(getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...; comm may hold spaces.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        char ppid[32] = "";
        if (std::sscanf(line.c_str() + close + 1, " %c %31s", &state, ppid) == 2 && me == ppid) {
            ++(state == 'Z' ? out.zombies : out.alive);
        }
    }
    return out;
}

class PhonemizerEndToEnd : public EngineTest {};

// The long hostile texts are the guard's own test; here every class runs at
// the smaller sizes, in twice as many voices.
TEST_F(PhonemizerEndToEnd, EveryHostileTextInTenVoicesSpeaksOrFailsWithItsLine) {
    ASSERT_TRUE(g_hooks);
    std::vector<std::string> texts;
    for (const std::string &text : velto_test::hostile_texts()) {
        if (text.size() <= 4000) {
            texts.push_back(text);
        }
    }
    texts.push_back("Hello. ---नमस्ते");
    for (const voice_case &v : VOICES) {
        const int voice = load_echo(v.espeak_voice);
        ASSERT_GE(voice, 0);
        int helper_deaths = 0;
        for (const std::string &text : texts) {
            const velto_test::Speech speech = velto_test::speak(voice, text.c_str());
            expect_spoken_or_reported(speech, std::string(v.espeak_voice) + ": " + text.substr(0, 60));
            helper_deaths += speech.log.find("espeak-ng phonemizer ") != std::string::npos;
        }
        const velto_test::Speech after = velto_test::speak(voice, v.ordinary);
        EXPECT_EQ(after.result, 0) << v.espeak_voice << ": " << after.error;
        RecordProperty(std::string("helper_deaths_") + v.espeak_voice, helper_deaths);
        velto_unload_voice(voice);
    }
}

TEST_F(PhonemizerEndToEnd, AHelperKilledMidCallLosesThatCallOnly) {
    const int voice = load_echo("en-us");
    ASSERT_GE(voice, 0);
    ASSERT_EQ(velto_test::speak(voice, "Hello there.").result, 0);
    const velto_test::Speech killed = velto_test::speak(voice, "veltoprobe sigkill");
    EXPECT_EQ(killed.result, -1);
    EXPECT_NE(killed.log.find("espeak-ng phonemizer was killed by signal 9"), std::string::npos) << killed.log;
    EXPECT_NE(killed.error.find("Phonemization failed"), std::string::npos) << killed.error;
    EXPECT_EQ(velto_test::speak(voice, "Hello there.").result, 0);
}

struct Unspeakable {
    const char *name;
    const char *espeak_voice;
    const char *text;
    const char *left_out;
};

class UnspeakablePieces : public PhonemizerEndToEnd, public testing::WithParamInterface<Unspeakable> {};

// A piece that cannot be spoken is skipped with a line, the stream speaks
// the rest of the text, and tells which bytes it left out.
TEST_P(UnspeakablePieces, AreSkippedAndTheStreamGoesOn) {
    const int voice = load_echo(GetParam().espeak_voice);
    ASSERT_GE(voice, 0);
    const std::string text = GetParam().text;
    velto_stream *stream = velto_stream_open(voice, text.c_str());
    ASSERT_NE(stream, nullptr);
    velto_test::CaptureStderr capture;
    int pieces = 0;
    size_t done = 0;
    for (int result = 1; result == 1;) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        result = velto_stream_next(stream, &samples, &count, &done);
        ASSERT_GE(result, 0) << "piece " << pieces << ": " << velto_test::error_text();
        pieces += result;
    }
    const std::string log = capture.text();
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(done, text.size());
    size_t offset = 0;
    size_t length = 0;
    ASSERT_EQ(velto_stream_skipped(stream, 0, &offset, &length), 1);
    EXPECT_EQ(text.substr(offset, length), GetParam().left_out);
    EXPECT_NE(log.find("give no speech and are skipped"), std::string::npos) << log;
    velto_stream_close(stream);
    velto_unload_voice(voice);
}

INSTANTIATE_TEST_SUITE_P(
    Phonemizer, UnspeakablePieces,
    testing::Values(Unspeakable{"one_that_ends_every_helper", "en-us",
                                "Hello there.\n\nveltoprobe abort.\n\nGoodbye now.", "\n\nveltoprobe abort."},
                    Unspeakable{"letters_that_give_no_phonemes", "bn", "নমস্কার.\n\nԲարեւ.\n\nনমস্কার.", "\n\nԲարեւ."}),
    velto_test::CaseName());

TEST_F(PhonemizerEndToEnd, AThousandCallsAndAHundredDeathsLeaveNothingBehind) {
    const int voice = load_echo("en-us");
    ASSERT_GE(voice, 0);
    ASSERT_EQ(velto_test::speak(voice, "Warm up.").result, 0);
    const int threads = thread_count();
    const int descriptors = descriptor_count();
    int failed = 0;
    for (int call = 0; call < 1000; ++call) {
        const bool die = call % 10 == 5;
        const velto_test::Speech speech = velto_test::speak(voice, die ? "veltoprobe segv" : "A short sentence.");
        if (die) {
            failed += speech.result == -1;
        } else {
            ASSERT_EQ(speech.result, 0) << "call " << call << ": " << speech.log;
        }
    }
    EXPECT_EQ(failed, 100);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(descriptor_count(), descriptors);
    const children now = count_children();
    EXPECT_EQ(now.zombies, 0);
    EXPECT_EQ(now.alive, 1) << "only the current helper";
    velto_shutdown();
    EXPECT_EQ(count_children().alive + count_children().zombies, 0);
}

// espeak-ng sets the character locale of the process it starts in; that is
// the helper now, never the host.
TEST(PhonemizerLocale, TheHostsLocaleStaysAsTheHostSetIt) {
    for (const char *locale : {"C", "C.utf8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        const std::string before = std::setlocale(LC_ALL, nullptr);
        ASSERT_EQ(velto_init(nullptr), 0) << velto_test::error_text();
        const int voice = load_echo("de");
        EXPECT_EQ(velto_test::speak(voice, "Guten Tag.").result, 0);
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << locale;
        velto_shutdown();
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before) << locale;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
