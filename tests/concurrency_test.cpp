// Many callers at once: threads speaking on one voice get what one thread
// gets, each thread keeps its own last error, unloading and shutting down
// wait for the calls running on what they release and refuse the later
// ones, the phonemizer's helpers grow with the callers and shrink when idle,
// and a child forked while another thread is inside a call can use the
// library. Also built with ThreadSanitizer (make check-tsan).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "phonemizer/client_test_hooks.h"
#include "test_voices.h"
#include "usable_cpus.h"

namespace {

using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::voice_path;

// The first test gives each thread its own entry of a list of four texts, so a larger number here
// needs more texts there.
constexpr int THREADS = 4;

// Returns a copy of the audio, or an empty vector when the call fails, which is how the tests
// below tell the two apart. The error is fetched on the calling thread straight after the failure,
// because each thread has its own last error; on success the caller's string is left untouched.
std::vector<int16_t> speak_text(int voice, const std::string &text, std::string *error = nullptr) {
    int16_t *samples = nullptr;
    size_t count = 0;
    std::vector<int16_t> out;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) == 0) {
        out.assign(samples, samples + count);
    } else if (error != nullptr) {
        *error = error_text();
    }
    // Runs after both outcomes, and only once the samples have been copied out.
    velto_free_audio(samples);
    return out;
}

// Runs body(i) on THREADS threads at once.
template <class Body>
void on_threads(Body &&body, int threads = THREADS) {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        // The body is shared by reference, but the index is copied, since the loop variable
        // changes while the threads start.
        running.emplace_back([&body, i] { body(i); });
    }
    // Joining before returning keeps the body and whatever it refers to alive for the threads, and
    // lets the caller read their results without a lock.
    for (std::thread &t : running) {
        t.join();
    }
}

class Concurrency : public EngineTest {};

TEST_F(Concurrency, ThreadsSpeakingOnOneVoiceGetWhatOneThreadGets) {
    const int voice = load("echo");
    const std::vector<std::string> texts = {"First thread, first text.", "The second one; it differs.",
                                            "Numbers: 1984 and 42.", "A fourth, and last, sentence."};
    // The reference audio is made first, one text after another, before any other thread speaks.
    std::vector<std::vector<int16_t>> alone;
    for (const std::string &t : texts) {
        alone.push_back(speak_text(voice, t));
    }
    // Sized before the threads start, so each thread appends only to its own element and the outer
    // vector never moves under them.
    std::vector<std::vector<std::vector<int16_t>>> together(THREADS);
    on_threads([&](int i) {
        for (int round = 0; round < 5; ++round) {
            together[static_cast<size_t>(i)].push_back(speak_text(voice, texts[static_cast<size_t>(i)]));
        }
    });
    for (size_t i = 0; i < texts.size(); ++i) {
        for (const std::vector<int16_t> &got : together[i]) {
            EXPECT_EQ(got, alone[i]) << texts[i];
        }
    }
}

TEST_F(Concurrency, EachThreadKeepsItsOwnLastError) {
    const int voice = load("echo");
    // Serves as a meeting point: neither thread reads its last error until both calls are over.
    std::atomic<int> ready{0};
    std::vector<std::string> seen(2);
    on_threads(
        [&](int i) {
            if (i == 0) {
                int16_t *samples = nullptr;
                int count = 0;
                // The id 7 is meant to name no loaded voice, so this call must fail and set this
                // thread's error.
                EXPECT_EQ(velto_speak_to_buffer(7, "Hello.", &samples, &count), -1);
            } else {
                speak_text(voice, "Hello there.");
            }
            ++ready;
            // Without this wait a thread could read its error before the other had made its call,
            // and an error shared between threads might go unnoticed.
            while (ready < 2) {
                std::this_thread::yield();
            }
            seen[static_cast<size_t>(i)] = error_text();
        },
        2);
    EXPECT_EQ(seen[0], "Invalid voice_id: 7");
    EXPECT_EQ(seen[1], "") << "another thread's failure is not this thread's error";
}

// Threads speak in a loop while the main thread pulls the ground from under
// them; every call either speaks or fails with one of the expected messages.
void speak_until_refused(int voice, const std::vector<std::string> &allowed_errors, std::atomic<bool> &stop,
                         std::atomic<int> &spoken) {
    // Opened before the loop and left unread, so the unload or shutdown also meets a stream that
    // is still open. It may be null if the voice is already gone.
    velto_stream *stream = velto_stream_open(voice, "A stream left open. It goes on and on. And on.");
    while (!stop) {
        std::string error;
        if (!speak_text(voice, "Speaking while the voice goes away.", &error).empty()) {
            ++spoken;
            continue;
        }
        bool expected = false;
        for (const std::string &allowed : allowed_errors) {
            // Tests for a prefix, so "Invalid voice_id" also accepts "Invalid voice_id: 3". An
            // empty message matches none of them, which means that silence without an error fails
            // the test as well.
            expected = expected || error.rfind(allowed, 0) == 0;
        }
        EXPECT_TRUE(expected) << error;
        break;
    }
    if (stream != nullptr) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        int result = 1;
        // A result of 1 means another piece followed, so the stream is read until it ends. Both 0,
        // the normal end, and -1, a failure, are accepted, because it depends on timing how far
        // the stream gets.
        while (result == 1) {
            result = velto_stream_next(stream, &samples, &count, nullptr);
        }
        EXPECT_TRUE(result == 0 || result == -1);
        velto_stream_close(stream);
    }
}

TEST_F(Concurrency, UnloadWaitsForTheCallsOnTheVoiceAndRefusesLaterOnes) {
    const int voice = velto_load_voice(VELTO_BINARY_DIR "/voices/velto-en-us.onnx", nullptr);
    ASSERT_GE(voice, 0) << error_text();
    std::atomic<bool> stop{false};
    std::atomic<int> spoken{0};
    const std::string invalid = "Invalid voice_id: " + std::to_string(voice);
    // A whole-text call that began before the unload stops between pieces.
    const std::string gone = "Voice " + std::to_string(voice) + " was unloaded while a stream was speaking with it";
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        stop = true;
    });
    std::vector<std::thread> speakers;
    for (int i = 0; i < THREADS; ++i) {
        speakers.emplace_back([&] { speak_until_refused(voice, {invalid, gone}, stop, spoken); });
    }
    // Makes sure speech is under way before the voice is taken. The count is a total: four
    // successes may come from fewer than four threads.
    while (spoken < THREADS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    velto_unload_voice(voice);
    std::string error;
    EXPECT_TRUE(speak_text(voice, "Too late.", &error).empty());
    EXPECT_EQ(error, invalid);
    // The speakers leave their loops by themselves once a call is refused, so these joins need no
    // stop signal.
    for (std::thread &t : speakers) {
        t.join();
    }
    stop = true;
    watchdog.detach();
}

TEST_F(Concurrency, ShutdownWaitsForTheRunningCallsAndRefusesLaterOnes) {
    const int voice = load("echo");
    std::atomic<bool> stop{false};
    std::atomic<int> spoken{0};
    std::vector<std::thread> speakers;
    for (int i = 0; i < THREADS; ++i) {
        speakers.emplace_back([&] {
            // Which refusal a thread meets depends on how far the shutdown has come, so both are
            // allowed, the second as a prefix without its number.
            speak_until_refused(voice, {"Not initialized", "Invalid voice_id"}, stop, spoken);
        });
    }
    while (spoken < THREADS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    velto_shutdown();
    std::string error;
    EXPECT_TRUE(speak_text(voice, "Too late.", &error).empty());
    EXPECT_EQ(error, "Not initialized");
    for (std::thread &t : speakers) {
        t.join();
    }
    ASSERT_EQ(velto_init(nullptr), 0) << "a library shut down under running calls starts again";
}

TEST_F(Concurrency, ThePhonemizerStartsAHelperPerCallerAndRetiresIdleOnes) {
    ASSERT_GE(velto::usable_cpus(), 1);
    int32_t codepoints[256];
    // A single call first, so that the count starts from one helper and any growth comes from the
    // threads below.
    phonemize_text("en-us", "warm up", codepoints, 256);
    EXPECT_EQ(velto::phonemizer_client::helper_count(), 1u);
    std::atomic<size_t> most{0};
    on_threads([&](int) {
        int32_t own[256];
        for (int round = 0; round < 20; ++round) {
            EXPECT_GT(phonemize_text("en-us", "Several callers phonemize this sentence at once.", own, 256), 0);
            most = std::max(most.load(), velto::phonemizer_client::helper_count());
        }
    });
    EXPECT_GT(most.load(), 1u) << "concurrent callers get helpers of their own";
    // Helpers are bounded by callers and by processors alike: with 8 usable CPUs at most 4, with 2
    // at most 2.
    EXPECT_LE(most.load(), static_cast<size_t>(std::min(THREADS, velto::usable_cpus())));
    velto::phonemizer_client::set_idle_retire_ms(20);
    // Sleeps 50 ms against a limit of 20 ms, so the helpers are overdue when the next call is
    // made; the count is read after that call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(phonemize_text("en-us", "One caller again.", codepoints, 256), 0);
    EXPECT_EQ(velto::phonemizer_client::helper_count(), 1u) << "the idle ones ended, one is kept";
    velto::phonemizer_client::set_idle_retire_ms(0);
}

TEST_F(Concurrency, AChildForkedDuringACallOnAnotherThreadCanUseTheLibrary) {
    const int voice = load("echo");
    std::atomic<bool> stop{false};
    std::thread speaker([&] {
        while (!stop) {
            speak_text(voice, "The parent keeps speaking while it forks.");
        }
    });
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No lock another thread held at the fork may stay held here.
            alarm(30);
            std::string error;
            const bool spoke = !speak_text(voice, "The child speaks.", &error).empty();
            // The child also goes through a full stop and restart, which must work although the
            // parent's speaking thread does not exist in it.
            velto_shutdown();
            const bool again = velto_init(nullptr) == 0;
            if (!spoke || !again) {
                std::fprintf(stderr, "child: spoke %d (%s), started again %d\n", spoke, error.c_str(), again);
            }
            // Leaves without running exit handlers or the rest of the test program, which belong
            // to the parent. The exit status is the only verdict passed back; the details go to
            // stderr.
            _exit(spoke && again ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child stuck on a lock is killed by its alarm, so WIFEXITED is false and the round
        // fails instead of hanging.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", status " << status;
    }
    stop = true;
    speaker.join();
}

TEST_F(Concurrency, SettersDuringStreamsTakeEffectFromTheNextPiece) {
    const int voice = load("echo");
    velto_set_noise(voice, 0.5f, 0.5f);  // the voice's own two values differ
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) {
            velto_set_speed(voice, i % 2 ? 2.0f : 0.5f);
            // Both noise values switch together, between 0.5 and 0.25. A piece that mixed two
            // settings would show 500 in one sample and 250 in the other.
            velto_set_noise(voice, i % 2 ? 0.5f : 0.25f, i % 2 ? 0.5f : 0.25f);
        }
    });
    // The echo voice hands back its scales as samples 2..4 (x 1000): within
    // one piece, noise scale and noise width were set together. The first of
    // two pieces is read, as the last one fades out.
    for (int round = 0; round < 50; ++round) {
        const std::vector<int16_t> audio = speak_text(voice, "One piece, and another.");
        // Guards the reads below, which go up to index 4.
        ASSERT_GE(audio.size(), 5u);
        EXPECT_EQ(audio[2], audio[4]) << "noise scale and width of one piece come from one setting";
    }
    stop = true;
    setter.join();
}

}  // namespace
