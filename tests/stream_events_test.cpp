// The events of a stream's pieces and stopping a stream: the words of a
// known sentence where the bundled voice times them exactly, estimated words
// where a voice gives no durations, and cancelling from another thread and
// from velto_stream_run's callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_voices.h"

namespace {

using velto_test::EngineTest;
using velto_test::error_text;
using velto_test::voice_path;

// Opens streams on short texts and checks their events, return codes and cancelling. The event
// tests drain a stream through stream_events into copied piece_records, which words_of and
// expect_well_placed then compare with the source text and the running sample count. The
// cancelling tests share a run_watch with the callback watch_piece, which counts pieces and can
// cancel from inside the run. The fixture starts and shuts down the library around each test, so
// every test loads its own voice.
const std::string kBundled = VELTO_BINARY_DIR "/voices/velto-en-us.onnx";

// The copied events still carry the library's name pointers, so names holds the text itself, at
// the same index as its event. Once the stream has moved on, compare an event's own name with null
// only.
struct piece_record {
    size_t samples = 0;
    std::vector<velto_event> events;
    std::vector<std::string> names;
};

// Every piece of text with its events, copied while they are valid.
std::vector<piece_record> stream_events(int voice, const std::string &text) {
    std::vector<piece_record> pieces;
    velto_stream *stream = velto_stream_open(voice, text.c_str());
    EXPECT_NE(stream, nullptr) << error_text();
    const int16_t *samples = nullptr;
    size_t count = 0;
    int result = 0;
    // 1 means a piece was handed out and 0 that the text is finished. Any other result also ends
    // the loop, and the check below it reports the error.
    while ((result = velto_stream_next(stream, &samples, &count, nullptr)) == 1) {
        const velto_event *events = nullptr;
        size_t num_events = 0;
        EXPECT_EQ(velto_stream_events(stream, &events, &num_events), 0);
        piece_record piece{count, {events, events + num_events}, {}};
        for (const velto_event &e : piece.events) {
            piece.names.emplace_back(e.name != nullptr ? e.name : "");
        }
        pieces.push_back(std::move(piece));
    }
    EXPECT_EQ(result, 0) << error_text();
    const velto_event *events = nullptr;
    // Starts at 1 so that a call which leaves the count unwritten fails the check for 0.
    size_t num_events = 1;
    EXPECT_EQ(velto_stream_events(stream, &events, &num_events), 0);
    EXPECT_EQ(num_events, 0u) << "no events once the text is finished";
    velto_stream_close(stream);
    return pieces;
}

// Cuts each word out of the whole text, not out of its piece, so offsets must count bytes from the
// start of the stream's text. In "In 1984," the second word has offset 3 and length 4. Phoneme
// events are passed over.
std::vector<std::string> words_of(const std::vector<piece_record> &pieces, const std::string &text) {
    std::vector<std::string> words;
    for (const piece_record &p : pieces) {
        for (const velto_event &e : p.events) {
            if (e.kind == VELTO_EVENT_WORD) {
                words.push_back(text.substr(e.text_offset, e.text_length));
            }
        }
    }
    return words;
}

// What holds for the events of any voice: in order within their piece, and
// counted in the stream's audio.
void expect_well_placed(const std::vector<piece_record> &pieces) {
    uint64_t piece_start = 0;
    for (const piece_record &p : pieces) {
        // Positions run on through the stream: after a first piece of 1000 samples, no event of
        // the second may start before 1000. Equal starts are allowed, since a word and its first
        // phoneme can begin on the same sample.
        uint64_t last = piece_start;
        for (const velto_event &e : p.events) {
            EXPECT_GE(e.first_sample, last);
            EXPECT_LE(e.first_sample + e.num_samples, piece_start + p.samples);
            last = e.first_sample;
        }
        piece_start += p.samples;
    }
}

class StreamEvents : public EngineTest {};

TEST_F(StreamEvents, TheBundledVoiceTimesTheWordsOfAKnownSentenceExactly) {
    const int voice = velto_load_voice(kBundled.c_str(), nullptr);
    ASSERT_GE(voice, 0) << error_text();
    // The double space and the newline make the offsets count: if they were taken from text with
    // its spaces tidied, the later words would be cut out wrongly.
    const std::string text = "In 1984,  the birch\ncanoe slid on the smooth planks.";
    const std::vector<piece_record> pieces = stream_events(voice, text);
    // One sentence comes as two pieces. The check has to stop the test on failure, because
    // pieces[0] is read further down.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(words_of(pieces, text), (std::vector<std::string>{"In", "1984", "the", "birch", "canoe", "slid", "on",
                                                                "the", "smooth", "planks"}));
    expect_well_placed(pieces);
    std::string phonemes;
    for (const piece_record &p : pieces) {
        for (size_t i = 0; i < p.events.size(); ++i) {
            const velto_event &e = p.events[i];
            EXPECT_EQ(e.flags, 0) << "the bundled voice's timings are its own";
            if (e.kind == VELTO_EVENT_WORD) {
                EXPECT_GT(e.num_samples, 0u) << text.substr(e.text_offset, e.text_length);
                EXPECT_EQ(e.name, nullptr);
            } else {
                ASSERT_EQ(e.kind, VELTO_EVENT_PHONEME);
                // Joins the names across both pieces in order, so a word can be looked up by its
                // whole transcription.
                phonemes += p.names[i];
            }
        }
    }
    EXPECT_NE(phonemes.find("kənˈuː"), std::string::npos) << phonemes;
    // "1984" is said as three phoneme words; its word spans all of them.
    for (const velto_event &e : pieces[0].events) {
        if (e.kind == VELTO_EVENT_WORD && text.compare(e.text_offset, e.text_length, "1984") == 0) {
            EXPECT_GT(e.num_samples, 22050u) << "nineteen eighty-four takes longer than a second";
        }
    }
}

TEST_F(StreamEvents, WordsAreEstimatedWhereTheVoiceGivesNoDurations) {
    for (const char *stem : {"echo", "timed_miscounted"}) {
        const int voice = load(stem);
        const std::string text = "Hello there, world.";
        const std::vector<piece_record> pieces = stream_events(voice, text);
        EXPECT_EQ(words_of(pieces, text), (std::vector<std::string>{"Hello", "there", "world"})) << stem;
        expect_well_placed(pieces);
        for (const piece_record &p : pieces) {
            for (const velto_event &e : p.events) {
                EXPECT_EQ(e.kind, VELTO_EVENT_WORD) << stem << ": phonemes only where timings are exact";
                EXPECT_EQ(e.flags, VELTO_EVENT_ESTIMATED) << stem;
            }
        }
        velto_unload_voice(voice);
    }
}

TEST_F(StreamEvents, DurationsInFramesOfAVitsExportTimeEveryPhoneme) {
    const int voice = load("timed");  // each id lasts 1 + id % 4 frames of 8 samples
    const std::string text = "Hello there.";
    const std::vector<piece_record> pieces = stream_events(voice, text);
    ASSERT_EQ(pieces.size(), 1u);
    size_t phonemes = 0;
    for (const velto_event &e : pieces[0].events) {
        EXPECT_EQ(e.flags, 0);
        // The only piece starts at sample 0, so whole frames put every start on a multiple of 8.
        // An id of 6 lasts 1 + 6 % 4 = 3 frames, which is 24 samples.
        EXPECT_EQ(e.first_sample % 8, 0u) << "starts fall on frames";
        EXPECT_EQ(e.num_samples % 8, 0u);
        phonemes += e.kind == VELTO_EVENT_PHONEME ? 1 : 0;
    }
    EXPECT_GE(phonemes, 6u);
    EXPECT_EQ(words_of(pieces, text), (std::vector<std::string>{"Hello", "there"}));
}

// Counts pieces; cancels its stream on the first when asked to.
struct run_watch {
    velto_stream *stream = nullptr;
    bool cancel_at_first = false;
    // Atomic because one test reads it from its own thread while the callback counts on another.
    std::atomic<int> pieces{0};
};

// Returns 0 every time, so when a run using it gives 1, that comes from velto_stream_cancel and
// not from the callback's own answer.
int watch_piece(const int16_t *, size_t, size_t, const velto_event *events, size_t num_events, void *user_data) {
    auto *watch = static_cast<run_watch *>(user_data);
    EXPECT_TRUE(num_events == 0 || events != nullptr);
    if (++watch->pieces == 1 && watch->cancel_at_first) {
        EXPECT_EQ(velto_stream_cancel(watch->stream), 0);
    }
    return 0;
}

// Ten sentences, so a run stopped after its first piece still has text left over.
const char *const kLongText =
    "One sentence here. Another one follows it. And a third comes now. Then a fourth. A fifth one too. "
    "The sixth sentence. A seventh. An eighth. A ninth sentence. And the tenth, the last of them.";

TEST_F(StreamEvents, TheCallbackCancelsItsOwnRun) {
    const int voice = load("echo");
    run_watch watch;
    watch.stream = velto_stream_open(voice, kLongText);
    ASSERT_NE(watch.stream, nullptr);
    watch.cancel_at_first = true;
    EXPECT_EQ(velto_stream_run(watch.stream, watch_piece, &watch), 1);
    EXPECT_EQ(watch.pieces, 1);
    // Cancelling is not a failure: the run returns 1 and records no error.
    EXPECT_EQ(velto_get_error(), nullptr);
    // Values that next has to overwrite: a pointer that is not null, and is never read through,
    // and a count that is not 0.
    const int16_t *samples = reinterpret_cast<const int16_t *>(1);
    size_t count = 1;
    size_t done = 0;
    EXPECT_EQ(velto_stream_next(watch.stream, &samples, &count, &done), 0);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, std::string(kLongText).size()) << "text_done stays where the cancel left it";
    velto_stream_close(watch.stream);
}

TEST_F(StreamEvents, AStreamCancelledBeforeItsRunSpeaksNothing) {
    const int voice = load("echo");
    run_watch watch;
    watch.stream = velto_stream_open(voice, kLongText);
    ASSERT_NE(watch.stream, nullptr);
    // The cancel is remembered by the stream, so a run started later ends before its first
    // callback.
    EXPECT_EQ(velto_stream_cancel(watch.stream), 0);
    EXPECT_EQ(velto_stream_run(watch.stream, watch_piece, &watch), 1);
    EXPECT_EQ(watch.pieces, 0);
    velto_stream_close(watch.stream);
}

TEST_F(StreamEvents, AnotherThreadCancelsARunningStream) {
    const int voice = velto_load_voice(kBundled.c_str(), nullptr);
    ASSERT_GE(voice, 0) << error_text();
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "The birch canoe slid on the smooth planks. ";
    }
    run_watch watch;
    watch.stream = velto_stream_open(voice, text.c_str());
    ASSERT_NE(watch.stream, nullptr);
    // Neither the 1 of a cancelled run nor the -1 of a refused one, so a result that was never
    // stored shows up.
    int result = -2;
    std::thread speaker([&] { result = velto_stream_run(watch.stream, watch_piece, &watch); });
    // Waits for the first piece, so that the cancel arrives in the middle of the run and not
    // before it, which the previous test covers.
    while (watch.pieces == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(velto_stream_cancel(watch.stream), 0);
    // The join has to come before result is read, as it is a plain int written by the other
    // thread, and before the stream is closed, as the run uses it until it returns.
    speaker.join();
    EXPECT_EQ(result, 1);
    EXPECT_LT(watch.pieces, 40) << "the run stopped well before the end";
    velto_stream_close(watch.stream);
}

TEST_F(StreamEvents, EventsAskedForWrongly) {
    const int voice = load("echo");
    velto_stream *stream = velto_stream_open(voice, "Hello.");
    ASSERT_NE(stream, nullptr);
    const velto_event *events = nullptr;
    // Starts at 7 so that the 0 below must have been written by the call.
    size_t count = 7;
    EXPECT_EQ(velto_stream_events(stream, &events, &count), 0);
    EXPECT_EQ(count, 0u) << "nothing handed out yet";
    EXPECT_EQ(velto_stream_events(stream, nullptr, &count), -1);
    EXPECT_EQ(velto_stream_events(stream, &events, nullptr), -1);
    EXPECT_EQ(velto_stream_run(stream, nullptr, nullptr), -1);
    EXPECT_STREQ(velto_get_error(), "NULL callback");
    velto_stream_close(stream);
}

}  // namespace
