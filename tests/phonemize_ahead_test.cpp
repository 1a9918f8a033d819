// Streams that send their pieces to the phonemizer ahead, in batches: every
// stream says, tells and logs exactly what it did with one round trip per
// piece, a helper that dies, stalls or misbehaves inside a batch costs what
// it cost before, a cancel ends a batch's wait, and a long text costs a few
// round trips. The test-only helper's probes make it misbehave on request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "hostile_texts.h"
#include "phonemizer/client_test_hooks.h"
#include "test_voices.h"

namespace {

using velto_test::error_text;
namespace client = velto::phonemizer_client;

const bool g_probes = setenv("VELTO_PHONEMIZER", VELTO_PROBES_HELPER, 1) == 0;

// All a stream hands out and writes, piece by piece.
struct Record {
    int result = 0;  // of the last velto_stream_next
    std::vector<std::vector<int16_t>> pieces;
    std::vector<size_t> text_done;
    std::vector<std::string> events;
    std::vector<std::pair<size_t, size_t>> skipped;
    std::string error;
    std::string log;
    uint64_t round_trips = 0;
};

std::string describe(const velto_event &e) {
    return std::to_string(e.kind) + " " + std::to_string(e.flags) + " " + std::to_string(e.text_offset) + "+" +
           std::to_string(e.text_length) + " @" + std::to_string(e.first_sample) + "+" + std::to_string(e.num_samples) +
           " " + (e.name != nullptr ? e.name : "-");
}

Record record_stream(int voice, const std::string &text, bool batches, bool ssml = false) {
    client::set_batches(batches);
    Record out;
    const uint64_t trips_before = client::round_trips();
    velto_test::CaptureStderr capture;
    velto_stream *stream = ssml ? velto_stream_open_ssml(voice, text.c_str()) : velto_stream_open(voice, text.c_str());
    if (stream != nullptr) {
        const int16_t *samples = nullptr;
        size_t count = 0;
        size_t done = 0;
        while ((out.result = velto_stream_next(stream, &samples, &count, &done)) == 1) {
            out.pieces.emplace_back(samples, samples + count);
            out.text_done.push_back(done);
            const velto_event *events = nullptr;
            size_t num_events = 0;
            velto_stream_events(stream, &events, &num_events);
            for (size_t i = 0; i < num_events; ++i) {
                out.events.push_back(describe(events[i]));
            }
        }
        const int skipped = velto_stream_skipped(stream, 0, nullptr, nullptr);
        for (int i = 0; i < skipped; ++i) {
            size_t offset = 0;
            size_t length = 0;
            velto_stream_skipped(stream, static_cast<size_t>(i), &offset, &length);
            out.skipped.emplace_back(offset, length);
        }
    }
    out.error = error_text();
    if (stream != nullptr) {
        velto_stream_close(stream);
    }
    out.log = capture.text();
    out.round_trips = client::round_trips() - trips_before;
    client::set_batches(true);
    return out;
}

void expect_same_stream(const Record &ahead, const Record &alone) {
    EXPECT_EQ(ahead.result, alone.result);
    EXPECT_EQ(ahead.pieces, alone.pieces);
    EXPECT_EQ(ahead.text_done, alone.text_done);
    EXPECT_EQ(ahead.events, alone.events);
    EXPECT_EQ(ahead.skipped, alone.skipped);
    EXPECT_EQ(ahead.error, alone.error);
    EXPECT_EQ(ahead.log, alone.log);
}

std::string sentences(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Sentence number " + std::to_string(i) + " is here. ";
    }
    return text;
}

class PhonemesAhead : public velto_test::EngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_probes);
        EngineTest::SetUp();
        voice_ = load("echo");
    }
    void TearDown() override {
        client::set_reply_timeout_ms(0);
        EngineTest::TearDown();
    }

    int voice_ = -1;
};

struct AheadCase {
    std::string name;
    std::string text;
    std::string lexicon;       // lines of a lexicon file; none when empty
    int reply_timeout_ms = 0;  // 0: the default
    const char *line = "";     // what the log shows, in part
    bool ssml = false;
};

void PrintTo(const AheadCase &c, std::ostream *out) { *out << c.name; }

// Paragraphs, so that a probe starts a piece.
std::string paragraphs(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &text : texts) {
        out += text + "\n\n";
    }
    return out;
}

std::vector<AheadCase> ahead_cases() {
    std::vector<AheadCase> cases;
    const std::filesystem::path ordinary = velto_test::FIXTURES / "ordinary-sentences";
    for (const char *language : {"en", "de", "fr", "es"}) {
        cases.push_back({std::string("ordinary ") + language,
                         velto_test::read_file(ordinary / (std::string(language) + ".txt")), "", 0});
    }
    // The hostile corpus, its shorter texts a stream each of about 16 KB.
    std::string hostile;
    int part = 0;
    for (const std::string &text : velto_test::hostile_texts()) {
        if (text.size() <= 2000) {
            hostile += text + "\n";
        }
        if (hostile.size() > 16 * 1024) {
            cases.push_back({"hostile " + std::to_string(part++), hostile, "", 0});
            hostile.clear();
        }
    }
    cases.push_back({"hostile " + std::to_string(part), hostile, "", 0});
    std::string crashers;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(VELTO_SOURCE_DIR) /
                                                                 "tests/corpora/espeak-crashers")) {
        crashers += velto_test::read_file(entry.path()) + "\n";
    }
    cases.push_back({"espeak crashers", crashers, "", 0});
    // Misdeeds inside the first batch (the pieces from the third on), with
    // pieces before and after them in it.
    const std::pair<const char *, const char *> probes[] = {
        // Under AddressSanitizer its report's calls end the helper first (signal 31).
        {"segv", "was killed by signal"},
        {"sigkill", "was killed by signal 9"},
        {"garbage", "sent a malformed reply"},
        {"crash-unless-plain Hello -नमस्ते", "speaking it with only the voice's script"},
    };
    for (const auto &[probe, line] : probes) {
        const std::string text =
            paragraphs({"One.", "Two.", "Three.", "Four.", "veltoprobe " + std::string(probe), "Six.", "Seven."});
        cases.push_back({std::string("helper ") + probe, text, "", 0, line});
    }
    cases.push_back({"helper hang", paragraphs({"One.", "Two.", "Three.", "veltoprobe hang", "Five."}), "", 500,
                     "did not answer within 500 ms"});
    const std::string lexicon = "velto vˈɛltoʊ\nnumber nˈʌmbɚ\n";
    cases.push_back({"lexicon", "Velto speaks. " + sentences(12) + "Velto is velto and velto. Velto.", lexicon, 0});
    // SSML: text pieces go in batches, spelled ones and IPA alone, and a
    // piece in another espeak-ng voice starts a batch of its own.
    const std::string document =
        "<speak><p>" + sentences(6) + "</p><p>Spell <say-as interpret-as=\"characters\">abc</say-as> now.</p>" +
        "<p>Say <phoneme alphabet=\"ipa\" ph=\"vˈɛltoʊ\">velto</phoneme>, <mark name=\"m\"/>velto.</p>" +
        "<break time=\"300ms\"/><p xml:lang=\"de\">Guten Tag. Wie geht es dir?</p><p>" + sentences(5) +
        "<prosody rate=\"fast\">Quick words here.</prosody></p></speak>";
    cases.push_back({"ssml", document, "", 0, "", true});
    cases.push_back({"ssml lexicon", document, lexicon, 0, "", true});
    cases.push_back({"ssml helper segv",
                     "<speak><p>One.</p><p>Two.</p><p>Three.</p><p>veltoprobe segv</p><p>Five.</p><p>Six.</p></speak>",
                     "", 0, "was killed by signal", true});
    return cases;
}

class AheadAlike : public PhonemesAhead, public testing::WithParamInterface<AheadCase> {};

TEST_P(AheadAlike, TheStreamSaysTellsAndLogsTheSameAsOnePieceAtATime) {
    const AheadCase &c = GetParam();
    if (!c.lexicon.empty()) {
        const std::string file = testing::TempDir() + "ahead_lexicon.txt";
        velto_test::write_file(file, c.lexicon);
        ASSERT_EQ(velto_set_lexicon(voice_, file.c_str()), 0) << error_text();
    }
    client::set_reply_timeout_ms(c.reply_timeout_ms);
    const Record alone = record_stream(voice_, c.text, false, c.ssml);
    const Record ahead = record_stream(voice_, c.text, true, c.ssml);
    expect_same_stream(ahead, alone);
    EXPECT_FALSE(alone.pieces.empty());
    EXPECT_NE(alone.log.find(c.line), std::string::npos) << alone.log;
    if (alone.round_trips > 3) {
        EXPECT_LT(ahead.round_trips, alone.round_trips) << "batches were sent";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, AheadAlike, testing::ValuesIn(ahead_cases()), velto_test::CaseName());

// One request each for the first two pieces, then batches of 4, 8, 16 and 16
// texts: 40 pieces in 6 round trips.
TEST_F(PhonemesAhead, ALongTextCostsAFewRoundTrips) {
    const std::string text = sentences(40);
    EXPECT_EQ(record_stream(voice_, text, false).round_trips, 40u);
    const Record ahead = record_stream(voice_, text, true);
    EXPECT_EQ(ahead.pieces.size(), 40u);
    EXPECT_EQ(ahead.round_trips, 6u);
}

// A stream cancelled while its batch waits on a slow helper returns at once;
// the helper stays, and its next use reads the replies the batch left.
TEST_F(PhonemesAhead, ACancelEndsABatchsWaitAndTheHelperServesOn) {
    const std::string after = "Hello there. And more.";
    const Record before = record_stream(voice_, after, true);
    velto_stream *stream =
        velto_stream_open(voice_, paragraphs({"One.", "Two.", "veltoprobe slow 1500", "Four.", "Five."}).c_str());
    ASSERT_NE(stream, nullptr);
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = 0;
    ASSERT_EQ(velto_stream_next(stream, &samples, &count, &done), 1);
    const pid_t helper = client::helper_pid();
    const uint64_t trips = client::round_trips();
    int result = -2;
    std::chrono::steady_clock::time_point returned;
    std::thread reader([&] {
        result = velto_stream_next(stream, &samples, &count, &done);
        returned = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(velto_stream_cancel(stream), 0);
    reader.join();
    EXPECT_EQ(client::round_trips(), trips + 1) << "the wait was a batch's";
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(700));
    EXPECT_NE(result, 1);
    EXPECT_EQ(error_text(), "");
    velto_stream_close(stream);
    const Record again = record_stream(voice_, after, true);
    expect_same_stream(again, before);
    EXPECT_EQ(client::helper_pid(), helper) << "the abandoned replies were read, not the helper ended";
}

}  // namespace
