// The session profile: which one a load gets (the call, else VELTO_PROFILE),
// that the fast one's arena reaches the session and gives its memory back
// after a long piece and at the end of a stream of short ones, and that both
// profiles say the same thing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ort_session.h"
#include "test_voices.h"
#include "velto.h"
#include "voice_table.h"

namespace {

using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::speak;
using velto_test::voice_path;

// Each test runs in a process of its own (one per test under CTest), so the
// process-wide choice starts unset in every one.
TEST(SessionProfileChoice, TheCallOutweighsTheVariable) {
    struct Case {
        const char *env;  // nullptr: unset
        int expected;
    };
    const Case before_any_call[] = {
        {nullptr, VELTO_PROFILE_EXACT}, {"fast", VELTO_PROFILE_FAST},   {"exact", VELTO_PROFILE_EXACT},
        {"FAST", VELTO_PROFILE_EXACT},  {"fast ", VELTO_PROFILE_EXACT}, {"", VELTO_PROFILE_EXACT},
        {"1", VELTO_PROFILE_EXACT},
    };
    for (const Case &c : before_any_call) {
        SCOPED_TRACE(c.env != nullptr ? c.env : "(unset)");
        if (c.env != nullptr) {
            ASSERT_EQ(setenv("VELTO_PROFILE", c.env, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("VELTO_PROFILE"), 0);
        }
        EXPECT_EQ(velto_get_session_profile(), c.expected);  // read again on every call
    }
    ASSERT_EQ(setenv("VELTO_PROFILE", "fast", 1), 0);
    EXPECT_EQ(velto_set_session_profile(-1), -1);
    EXPECT_EQ(velto_set_session_profile(2), -1);
    EXPECT_EQ(velto_get_session_profile(), VELTO_PROFILE_FAST);  // a refused call changes nothing
    EXPECT_EQ(velto_set_session_profile(VELTO_PROFILE_EXACT), 0);
    EXPECT_EQ(velto_get_session_profile(), VELTO_PROFILE_EXACT);
    EXPECT_EQ(velto_set_session_profile(VELTO_PROFILE_FAST), 0);
    ASSERT_EQ(setenv("VELTO_PROFILE", "exact", 1), 0);
    EXPECT_EQ(velto_get_session_profile(), VELTO_PROFILE_FAST);
    ASSERT_EQ(unsetenv("VELTO_PROFILE"), 0);
}

// What the session's CPU allocator reports: empty without an arena; with one
// its counters ("NumArenaShrinkages", "TotalAllocated", "MaxInUse", ...).
std::map<std::string, long long> arena_stats(int voice) {
    const OrtApi *ort = velto::ort::api();
    const velto::voice_slot *slot = velto::loaded_voice(voice);
    std::map<std::string, long long> stats;
    if (slot == nullptr) {
        ADD_FAILURE() << "voice " << voice << " is not loaded";
        return stats;
    }
    OrtMemoryInfo *info = nullptr;
    OrtAllocator *allocator = nullptr;
    OrtKeyValuePairs *pairs = nullptr;
    EXPECT_EQ(ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info), nullptr);
    EXPECT_EQ(ort->CreateAllocator(slot->session.session.get(), info, &allocator), nullptr);
    EXPECT_EQ(ort->AllocatorGetStats(allocator, &pairs), nullptr);
    const char *const *keys = nullptr;
    const char *const *values = nullptr;
    size_t count = 0;
    ort->GetKeyValuePairs(pairs, &keys, &values, &count);
    for (size_t i = 0; i < count; ++i) {
        stats[keys[i]] = std::atoll(values[i]);
    }
    ort->ReleaseKeyValuePairs(pairs);
    ort->ReleaseAllocator(allocator);
    ort->ReleaseMemoryInfo(info);
    return stats;
}

int load_with(int profile, const std::string &model) {
    EXPECT_EQ(velto_set_session_profile(profile), 0);
    const int voice = velto_load_voice(model.c_str(), nullptr);
    EXPECT_GE(voice, 0) << error_text();
    return voice;
}

// The text of the benchmarks' sentences, one sentence a line, without the
// file's comments and section names.
std::vector<std::string> bench_sentences() {
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/voice_sentences.txt");
    std::vector<std::string> sentences;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            sentences.push_back(line);
        }
    }
    return sentences;
}

// Two threads a run, ONNX Runtime's own pool being a thread per core that
// spins: the test shares the machine.
class SessionProfileTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(velto_set_num_threads(2), 0);
    }
};

TEST_F(SessionProfileTest, OnlyTheFastProfileKeepsAnArenaAndALongPieceGivesItsMemoryBack) {
    const int exact = load_with(VELTO_PROFILE_EXACT, VELTO_BENCH_VOICE);
    const int fast = load_with(VELTO_PROFILE_FAST, VELTO_BENCH_VOICE);
    ASSERT_EQ(speak(exact, "Hello there.").result, 0);
    EXPECT_TRUE(arena_stats(exact).empty());
    std::string piece;
    for (const std::string &sentence : bench_sentences()) {
        if (piece.size() + sentence.size() > 600) {
            break;
        }
        piece += sentence + " ";
    }
    // A clause keeps what it took, for the next one; a long piece gives its
    // memory back: it held over a hundred megabytes at its peak, and what
    // stays reserved after it is the arena's first block.
    ASSERT_EQ(speak(fast, "Hello there.").result, 0);
    const std::map<std::string, long long> after_clause = arena_stats(fast);
    ASSERT_EQ(after_clause.count("NumArenaShrinkages"), 1U);
    EXPECT_EQ(after_clause.at("NumArenaShrinkages"), 0);
    ASSERT_EQ(speak(fast, piece.c_str()).result, 0);
    const std::map<std::string, long long> after_piece = arena_stats(fast);
    EXPECT_GT(after_piece.at("NumArenaShrinkages"), 0);
    EXPECT_GT(after_piece.at("MaxInUse"), 100LL << 20);
    EXPECT_LT(after_piece.at("TotalAllocated") * 4, after_piece.at("MaxInUse"));
}

// The arena's shrinkages after each piece of a stream, counted from its
// opening; the stream is spoken to its end.
std::vector<long long> shrinkages_by_piece(int voice, velto_stream *stream) {
    std::vector<long long> counts;
    const long long before = arena_stats(voice).at("NumArenaShrinkages");
    const int16_t *samples = nullptr;
    size_t count = 0;
    int result = 0;
    while ((result = velto_stream_next(stream, &samples, &count, nullptr)) == 1) {
        counts.push_back(arena_stats(voice).at("NumArenaShrinkages") - before);
    }
    EXPECT_EQ(result, 0) << error_text();
    velto_stream_close(stream);
    return counts;
}

TEST_F(SessionProfileTest, AStreamOfShortPiecesGivesTheArenaBackAfterItsLastAndAShortMessageKeepsIt) {
    const int fast = load_with(VELTO_PROFILE_FAST, VELTO_BENCH_VOICE);
    // Sentences of clause length: each a piece well under a long one, and
    // together well over.
    std::string clauses;
    int pieces = 0;
    for (const std::string &sentence : bench_sentences()) {
        if (sentence.size() < 60 && sentence.find(',') == std::string::npos && pieces < 8) {
            clauses += sentence + " ";
            ++pieces;
        }
    }
    ASSERT_EQ(pieces, 8);
    const std::string document = "<speak>" + clauses + "</speak>";
    for (const bool ssml : {false, true}) {
        SCOPED_TRACE(ssml ? "SSML" : "text");
        auto open = [&](const char *text, const char *markup) {
            velto_stream *stream = ssml ? velto_stream_open_ssml(fast, markup) : velto_stream_open(fast, text);
            EXPECT_NE(stream, nullptr) << error_text();
            return stream;
        };
        EXPECT_EQ(shrinkages_by_piece(fast, open("Hello there.", "<speak>Hello there.</speak>")),
                  std::vector<long long>{0});  // kept for the next message
        const std::vector<long long> counts = shrinkages_by_piece(fast, open(clauses.c_str(), document.c_str()));
        ASSERT_EQ(counts.size(), 8U);
        EXPECT_EQ(std::vector<long long>(counts.begin(), counts.end() - 1), std::vector<long long>(7, 0))
            << "a clause in the middle of the stream keeps the arena for the next";
        EXPECT_GT(counts.back(), 0);
        const std::map<std::string, long long> after = arena_stats(fast);
        EXPECT_LT(after.at("TotalAllocated") * 4, after.at("MaxInUse"));
    }
}

double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &other, double &signal, double &noise) {
    for (size_t i = 0; i < reference.size(); ++i) {
        const double r = reference[i];
        const double d = r - (i < other.size() ? other[i] : 0);
        signal += r * r;
        noise += d * d;
    }
    return noise > 0 ? 10.0 * std::log10(signal / noise) : INFINITY;
}

TEST_F(SessionProfileTest, BothProfilesSayTheSameOnAVoiceSizedModel) {
    const int exact = load_with(VELTO_PROFILE_EXACT, VELTO_BENCH_VOICE);
    const int fast = load_with(VELTO_PROFILE_FAST, VELTO_BENCH_VOICE);
    double signal = 0;
    double noise = 0;
    double worst = INFINITY;
    const std::vector<std::string> sentences = bench_sentences();
    ASSERT_GT(sentences.size(), 40U);
    for (const std::string &sentence : sentences) {
        SCOPED_TRACE(sentence);
        const velto_test::Speech a = speak(exact, sentence.c_str());
        const velto_test::Speech b = speak(fast, sentence.c_str());
        ASSERT_EQ(a.result, 0) << a.error;
        ASSERT_EQ(b.result, 0) << b.error;
        ASSERT_EQ(a.samples.size(), b.samples.size());
        double s = 0;
        double n = 0;
        worst = std::fmin(worst, snr_db(a.samples, b.samples, s, n));
        signal += s;
        noise += n;
    }
    const double overall = noise > 0 ? 10.0 * std::log10(signal / noise) : INFINITY;
    std::printf("signal-to-noise ratio %.1f dB (worst sentence %.1f dB)\n", overall, worst);
    EXPECT_GE(overall, 60.0) << "worst sentence " << worst << " dB";
}

}  // namespace
