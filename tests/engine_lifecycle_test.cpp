// Library state: the last error, initialisation, shutdown and unloading.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "capture_stderr.h"
#include "error.h"
#include "last_error.h"
#include "velto.h"

namespace {

using velto_test::CaptureStderr;

using velto_test::error_text;

// Takes the kernel's own count of this process's threads from /proc, so threads started inside
// espeak-ng are counted too. Gives -1 when the file cannot be read or has no such line.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // "Threads:" is eight characters long, so the rest starts at the blank before the
            // number, which std::stoi skips: "Threads:\t5" gives 5.
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

class Lifecycle : public testing::Test {
protected:
    // Some tests end with the engine still initialised; without this shutdown the next velto_init
    // in the process would fail with "Already initialized". The capture keeps the shutdown line
    // out of the test output.
    void TearDown() override {
        CaptureStderr quiet;
        velto_shutdown();
    }
};

TEST_F(Lifecycle, NoErrorBeforeAnyCallAndVersionInEveryState) {
    // velto_shutdown does not clear the last error, so this holds only while no earlier call in
    // the process has left one.
    EXPECT_EQ(velto_get_error(), nullptr);
    EXPECT_STREQ(velto_version(), "1.0.0");
    CaptureStderr quiet;
    ASSERT_EQ(velto_init(nullptr), 0);
    EXPECT_STREQ(velto_version(), "1.0.0");
    velto_shutdown();
    EXPECT_STREQ(velto_version(), "1.0.0");
}

TEST_F(Lifecycle, InitWritesItsLineAndClearsTheError) {
    {
        // A capture of its own, closed before the next one opens, keeps this call's error line out
        // of the text compared below.
        CaptureStderr quiet;
        velto_speak_to_buffer(0, "x", nullptr, nullptr);  // leaves "Not initialized"
    }
    ASSERT_EQ(error_text(), "Not initialized");
    CaptureStderr capture;
    ASSERT_EQ(velto_init(nullptr), 0);
    EXPECT_EQ(capture.text(), "[velto] Initialized (espeak data: (default))\n");
    EXPECT_EQ(velto_get_error(), nullptr);
}

TEST_F(Lifecycle, InitWithAnExplicitDataPathShowsIt) {
    const char *path = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
    CaptureStderr capture;
    ASSERT_EQ(velto_init(path), 0);
    EXPECT_EQ(capture.text(), std::string("[velto] Initialized (espeak data: ") + path + ")\n");
}

TEST_F(Lifecycle, SecondInitFailsAndChangesNothing) {
    CaptureStderr capture;
    ASSERT_EQ(velto_init(nullptr), 0);
    EXPECT_EQ(velto_init(nullptr), -1);
    EXPECT_EQ(error_text(), "Already initialized");
    // One capture spans both calls, so the exact match also shows that the refused init wrote no
    // second "Initialized" line.
    EXPECT_EQ(capture.text(), "[velto] Initialized (espeak data: (default))\n[velto] ERROR: Already initialized\n");
    int32_t out[8];
    // Phonemes still come back, so the refused init did not take down the running engine.
    EXPECT_GT(phonemize_text("en-us", "still running", out, 8), 0);
}

TEST_F(Lifecycle, InitWithoutEspeakDataFailsWithTwoLines) {
    CaptureStderr capture;
    EXPECT_EQ(velto_init("/nonexistent/data"), -1);
    EXPECT_EQ(error_text(), "Failed to initialize espeak-ng (data path: /nonexistent/data)");
    // The first line has no [velto] prefix and is not part of the error text; only the second
    // repeats what velto_get_error gives.
    EXPECT_EQ(capture.text(),
              "No espeak-ng data in /nonexistent/data\n"
              "[velto] ERROR: Failed to initialize espeak-ng (data path: /nonexistent/data)\n");
    // Still uninitialised: speaking fails, and a later init succeeds.
    EXPECT_EQ(velto_speak_to_buffer(0, "x", nullptr, nullptr), -1);
    EXPECT_EQ(error_text(), "Not initialized");
    EXPECT_EQ(velto_init(nullptr), 0);
}

TEST_F(Lifecycle, ShutdownInAnyStateWritesOnlyItsLine) {
    // Nothing is initialised here: the first round shuts down an unused engine, the second one
    // already shut down. A capture per round shows one line for each call.
    for (int round = 0; round < 2; ++round) {
        CaptureStderr capture;
        velto_shutdown();
        EXPECT_EQ(capture.text(), "[velto] Shut down\n");
    }
}

TEST_F(Lifecycle, UnloadOfInvalidOrFreeIdsDoesNothing) {
    {
        // The init line is captured apart, so that the empty text expected below covers the unload
        // calls alone.
        CaptureStderr quiet;
        ASSERT_EQ(velto_init(nullptr), 0);
    }
    CaptureStderr quiet;
    for (int id : {-1, 8, 0, 7, 1 << 30}) {
        velto_unload_voice(id);
    }
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(Lifecycle, CallsThatCannotFailLeaveTheError) {
    CaptureStderr quiet;
    // The engine is never initialised in this test. This failure sets the message that has to
    // survive everything after it.
    EXPECT_EQ(velto_speak_to_buffer(3, "x", nullptr, nullptr), -1);
    velto_version();
    velto_unload_voice(3);
    velto_set_speed(3, 2.0f);
    velto_set_noise(3, 1.0f, 1.0f);
    velto_set_speaker(3, 1);
    // Here -1 is an answer, not a reported failure: the getters must not clear or replace the
    // message.
    EXPECT_EQ(velto_get_voice_sample_rate(3), -1);
    EXPECT_EQ(velto_get_num_speakers(3), -1);
    velto_free_audio(nullptr);
    velto_shutdown();
    EXPECT_EQ(error_text(), "Not initialized");
}

TEST_F(Lifecycle, LongMessagesAreCutTo511Bytes) {
    const std::string long_text(600, 'm');
    CaptureStderr capture;
    // Of the 600 bytes the first 511 stay, which with the closing zero makes 512. The log line is
    // cut at the same place but still ends in its newline.
    velto::set_error("%s", long_text.c_str());
    EXPECT_EQ(error_text(), long_text.substr(0, 511));
    EXPECT_EQ(capture.text(), "[velto] ERROR: " + long_text.substr(0, 511) + "\n");
}

// espeak-ng 1.51 hangs in a second terminate and leaks a thread per extra
// initialisation; the cycles must stay prompt and flat.
TEST_F(Lifecycle, ManyInitShutdownCyclesStayFlat) {
    CaptureStderr quiet;
    int32_t out[64];
    int threads_after_warmup = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(velto_init(nullptr), 0) << "cycle " << cycle;
        ASSERT_GT(phonemize_text("en-us", "One more cycle.", out, 64), 0);
        velto_shutdown();
        // The baseline is taken after the third shutdown, once threads that start only once are
        // there. A thread leaked per cycle would then show as 97 more at the end.
        if (cycle == 2) {
            threads_after_warmup = thread_count();
        }
    }
    EXPECT_EQ(thread_count(), threads_after_warmup);
}

}  // namespace
