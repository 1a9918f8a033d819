// Speaking straight into a WAV file, and every way that can fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "test_text.h"
#include "test_voices.h"
#include "velto.h"

namespace {

using velto_test::CaptureStderr;
using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::speak;

// One directory per process, since test processes of several builds may run
// at once; removed when the process ends.
class ScratchDir {
public:
    // The process id in the directory name keeps two test processes that share a temp directory
    // from deleting or overwriting each other's files.
    ScratchDir()
        : path_(std::filesystem::path(::testing::TempDir()) / ("velto_speak_to_file." + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    // Copying is disabled because each copy's destructor would delete the same directory, possibly
    // while the other still hands out paths in it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir() {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, which would terminate the program from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Returns a path in the scratch directory with no file at it. The directory is a function-local
// static, so it is created on the first call and removed at normal process exit. Removing a
// leftover file first means that whatever a test finds there afterwards was written by that test;
// a file that is already absent is not an error.
std::string scratch_path(const char *name) {
    static const ScratchDir dir;
    const std::filesystem::path path = dir.path() / name;
    std::filesystem::remove(path);
    return path.string();
}

using velto_test::le32;
using velto_test::read_file;

struct FileSpeech {
    int result;
    std::string error;
    std::string log;
};

// The capture has to exist before the library call, or the log lines the tests search for would be
// missed. The outcome, log and error text are gathered together so that a test can check all three
// from one call.
FileSpeech speak_to_file(int voice, const char *text, const char *path) {
    FileSpeech speech{};
    CaptureStderr capture;
    speech.result = velto_speak_to_file(voice, text, path);
    speech.log = capture.text();
    speech.error = error_text();
    return speech;
}

TEST(SpeakToFile, NullPathIsReportedBeforeTheLibraryState) {
    const FileSpeech speech = speak_to_file(0, "hello", nullptr);
    EXPECT_EQ(speech.result, -1);
    EXPECT_EQ(speech.error, "wav_path is NULL");
}

using SpeakToFileTest = EngineTest;

TEST_F(SpeakToFileTest, WritesTheSpeechAtTheVoicesSampleRate) {
    const int voice = load("echo");  // 16000 Hz
    const std::string path = scratch_path("echo.wav");
    const FileSpeech speech = speak_to_file(voice, "Hello world.", path.c_str());
    ASSERT_EQ(speech.result, 0) << speech.error;
    EXPECT_EQ(velto_get_error(), nullptr);

    // Speaking the same text again in memory gives the reference, so this test needs the voice to
    // yield identical samples on both calls.
    const auto expected = speak(voice, "Hello world.").samples;
    const std::string bytes = read_file(path);
    // A 44-byte header is followed by two bytes per 16-bit sample. This has to be an ASSERT, since
    // the reads below would run past the end of a shorter file.
    ASSERT_EQ(bytes.size(), 44 + 2 * expected.size());
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // In this header the sample rate sits at byte 24 and the size of the sample data, in bytes, at
    // byte 40.
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(le32(bytes, 40), 2 * expected.size());
    std::vector<int16_t> written(expected.size());
    std::memcpy(written.data(), bytes.data() + 44, 2 * written.size());
    EXPECT_EQ(written, expected);

    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(expected.size()) / 16000.0);
    EXPECT_NE(speech.log.find("[velto] Wrote " + path + " (" + seconds + " seconds)\n"), std::string::npos)
        << speech.log;
}

TEST_F(SpeakToFileTest, ReportsTheDurationWritten) {
    struct Case {
        const char *voice;
        size_t bytes;
        const char *seconds;
    };
    // 22050 samples lasting 1.00 second give 44 + 44100 = 44144 bytes. A voice that yields no
    // samples still succeeds and leaves a bare header.
    const Case cases[] = {
        {"one_second", 44 + 2 * 22050, "1.00"},
        {"empty", 44, "0.00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.voice);
        const int voice = load(c.voice);
        const std::string path = scratch_path("duration.wav");
        const FileSpeech speech = speak_to_file(voice, "hi", path.c_str());
        EXPECT_EQ(speech.result, 0) << speech.error;
        EXPECT_EQ(read_file(path).size(), c.bytes);
        EXPECT_NE(speech.log.find("[velto] Wrote " + path + " (" + c.seconds + " seconds)\n"), std::string::npos)
            << speech.log;
        velto_unload_voice(voice);
    }
}

TEST_F(SpeakToFileTest, FailuresWriteNoFile) {
    const int voice = load("echo");
    const std::string path = scratch_path("never.wav");
    struct Case {
        int voice;
        const char *text;
        const char *error;
    };
    // The single space gets past the empty-text check and fails later, at phonemization, hence its
    // different message.
    const Case cases[] = {
        {5, "hello", "Invalid voice_id: 5"},
        {-1, "hello", "Invalid voice_id: -1"},
        {voice, "", "Empty text"},
        {voice, " ", "Phonemization failed for text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const FileSpeech speech = speak_to_file(c.voice, c.text, path.c_str());
        EXPECT_EQ(speech.result, -1);
        EXPECT_EQ(speech.error, c.error);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(SpeakToFileTest, AFailedWriteIsReported) {
    const int voice = load("echo");
    // Nothing creates the "missing" directory, so the file's parent does not exist and opening it
    // fails.
    const std::string no_dir = scratch_path("missing") + "/speech.wav";
    struct Case {
        std::string path;
        const char *line;  // the writer's own line, if any
    };
    // On Linux, /dev/full opens normally but fails writes with "no space left", so this case
    // reaches the error after opening and expects no "Cannot create" line.
    const Case cases[] = {
        {no_dir, "Cannot create WAV file: "}, {"/dev/full", nullptr},  // created, but the disk is full
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const FileSpeech speech = speak_to_file(voice, "hello", c.path.c_str());
        EXPECT_EQ(speech.result, -1);
        EXPECT_EQ(speech.error, "Failed to write WAV file: " + c.path);
        if (c.line != nullptr) {
            EXPECT_NE(speech.log.find(std::string(c.line) + c.path + "\n"), std::string::npos) << speech.log;
        }
        EXPECT_EQ(speech.log.find("[velto] Wrote"), std::string::npos) << speech.log;
    }
}

}  // namespace
