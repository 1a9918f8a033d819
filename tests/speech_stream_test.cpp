// Speaking text of any length: the stream and the whole-text calls built on
// it, with the echo voices, which return what the model was sent.
#include "speech_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "sample_gain.h"
#include "synthesis.h"
#include "test_voices.h"
#include "voice_table.h"

namespace {

using velto_test::error_text;
using velto_test::model_file;
using velto_test::voice_path;

constexpr int ECHO_RATE = 16000;
constexpr double ECHO_LENGTH_SCALE = 1.5;
// The first sample of every echo is its largest, so it lands at the stream's
// peak; its last is the end symbol (id 2), which the gain keeps above 0.
constexpr int16_t ECHO_HEAD = static_cast<int16_t>(velto::STREAM_PEAK);
// After the last piece, unless velto_set_trailing_silence says otherwise.
constexpr size_t TRAILING_SILENCE = velto::DEFAULT_TRAILING_SILENCE_MS * ECHO_RATE / 1000;

size_t pause_samples(velto::pause_kind pause, double length_scale = ECHO_LENGTH_SCALE) {
    return static_cast<size_t>(std::lround(velto::pause_milliseconds(pause) * ECHO_RATE / 1000.0 * length_scale));
}

// One chunk handed out by the stream, split into the echo and its pause.
struct Chunk {
    std::vector<int16_t> samples;
    size_t text_done = 0;
    size_t audio = 0;  // samples up to the last one that is not silence
    size_t pause() const { return samples.size() - audio; }
};

Chunk make_chunk(const int16_t *samples, size_t count, size_t text_done) {
    Chunk chunk{std::vector<int16_t>(samples, samples + count), text_done, count};
    while (chunk.audio > 0 && chunk.samples[chunk.audio - 1] == 0) {
        --chunk.audio;
    }
    return chunk;
}

struct Streamed {
    int result = 0;  // of the last velto_stream_next
    std::vector<Chunk> chunks;
    std::string error;
};

Streamed stream_all(int voice, const std::string &text) {
    Streamed out;
    velto_stream *stream = velto_stream_open(voice, text.c_str());
    if (stream == nullptr) {
        out.result = -1;
        out.error = error_text();
        return out;
    }
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = 0;
    while ((out.result = velto_stream_next(stream, &samples, &count, &done)) == 1) {
        out.chunks.push_back(make_chunk(samples, count, done));
    }
    out.error = error_text();
    velto_stream_close(stream);
    return out;
}

std::vector<int16_t> joined(const std::vector<Chunk> &chunks) {
    std::vector<int16_t> all;
    for (const Chunk &c : chunks) {
        all.insert(all.end(), c.samples.begin(), c.samples.end());
    }
    return all;
}

// The ids the model received for each piece, exactly: the float audio
// before the stream's gain.
std::vector<std::vector<int64_t>> spoken_ids(int voice, const std::string &text) {
    velto::piece_speaker speaker(voice, *velto::loaded_voice(voice), text.c_str());
    velto::spoken_piece piece;
    std::vector<std::vector<int64_t>> pieces;
    int result = 0;
    while ((result = speaker.next(piece)) == 1) {
        EXPECT_GE(piece.audio.size(), 5u);
        pieces.emplace_back(piece.audio.begin() + 5, piece.audio.end());
    }
    EXPECT_EQ(result, 0) << error_text();
    return pieces;
}

// The ids of text spoken alone with velto_speak_to_buffer.
std::vector<int64_t> ids_alone(int voice, const char *text) {
    velto_test::Speech speech = velto_test::speak(voice, text);
    EXPECT_EQ(speech.result, 0) << speech.error;
    return velto_test::decode_echo(speech.samples).ids;
}

int64_t id_of(int voice, char32_t codepoint) {
    int64_t ids[MAX_IDS_PER_PHONEME];
    EXPECT_EQ(lookup_phoneme_ids(&velto::loaded_voice(voice)->config, static_cast<int32_t>(codepoint), ids,
                                 MAX_IDS_PER_PHONEME),
              1);
    return ids[0];
}

// Occurrences of word in ids, not overlapping.
size_t heard(const std::vector<int64_t> &ids, const std::vector<int64_t> &word) {
    size_t count = 0;
    for (auto at = ids.begin(); (at = std::search(at, ids.end(), word.begin(), word.end())) != ids.end();
         at += static_cast<std::ptrdiff_t>(word.size())) {
        ++count;
    }
    return count;
}

class SpeechStream : public velto_test::EchoVoiceTest {
protected:
    int load_with(const std::string &config) {
        const int voice = velto_load_voice(voice_path("echo").c_str(), config.c_str());
        EXPECT_GE(voice, 0) << error_text();
        return voice;
    }
};

struct PauseCase {
    const char *name;
    std::string text;
    std::vector<velto::pause_kind> pauses;  // after each piece but the last

    // gtest would otherwise print the case's bytes, padding and unused
    // string storage included, which valgrind rightly calls uninitialised.
    friend void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.name; }
};

class StreamPauses : public SpeechStream, public testing::WithParamInterface<PauseCase> {};

// Every piece comes as its audio and the pause after it, nothing after the
// last; the progress ends at the whole text; and the callback, the buffer and
// the file get exactly what the stream hands out.
TEST_P(StreamPauses, HandsOutEachPieceWithThePauseAfterIt) {
    const PauseCase &c = GetParam();
    Streamed streamed = stream_all(voice_, c.text);
    ASSERT_EQ(streamed.result, 0) << streamed.error;
    ASSERT_EQ(streamed.chunks.size(), c.pauses.size() + 1);
    size_t done = 0;
    for (size_t i = 0; i < streamed.chunks.size(); ++i) {
        const Chunk &chunk = streamed.chunks[i];
        EXPECT_EQ(chunk.samples[0], ECHO_HEAD) << "piece " << i;
        EXPECT_LT(chunk.audio, 5u + MAX_SYNTH_SYMBOLS);
        EXPECT_EQ(chunk.pause(), i < c.pauses.size() ? pause_samples(c.pauses[i]) : TRAILING_SILENCE) << "piece " << i;
        EXPECT_GT(chunk.text_done, done);
        done = chunk.text_done;
    }
    EXPECT_EQ(done, c.text.size());
    EXPECT_EQ(error_text(), "");

    const std::vector<int16_t> all = joined(streamed.chunks);
    int16_t *buffer = nullptr;
    size_t count = 0;
    ASSERT_EQ(velto_speak_text(voice_, c.text.c_str(), &buffer, &count), 0) << error_text();
    EXPECT_EQ(std::vector<int16_t>(buffer, buffer + count), all);
    velto_free_audio(buffer);

    std::vector<int16_t> called;
    auto collect = [](const int16_t *samples, size_t n, size_t, void *user) {
        auto *out = static_cast<std::vector<int16_t> *>(user);
        out->insert(out->end(), samples, samples + n);
        return 0;
    };
    ASSERT_EQ(velto_speak_stream(voice_, c.text.c_str(), collect, &called), 0) << error_text();
    EXPECT_EQ(called, all);

    const std::string wav = testing::TempDir() + "speech_stream_" + c.name + ".wav";
    ASSERT_EQ(velto_speak_text_to_file(voice_, c.text.c_str(), wav.c_str()), 0) << error_text();
    float *floats = nullptr;
    size_t num_floats = 0;
    int rate = 0;
    ASSERT_EQ(wav_read_float(wav.c_str(), &floats, &num_floats, &rate), 0);
    EXPECT_EQ(rate, ECHO_RATE);
    std::vector<int16_t> from_file;
    for (size_t i = 0; i < num_floats; ++i) {
        from_file.push_back(static_cast<int16_t>(std::lround(floats[i] * 32768.0f)));
    }
    std::free(floats);
    std::filesystem::remove(wav);
    EXPECT_EQ(from_file, all);
    EXPECT_EQ(velto_speak_text_to_file(voice_, c.text.c_str(), "/dev/null"), 0) << "written directly: " << error_text();
}

using P = velto::pause_kind;
INSTANTIATE_TEST_SUITE_P(
    Table, StreamPauses,
    testing::Values(PauseCase{"one_sentence", "Hello there.", {}},
                    PauseCase{"sentences_and_paragraphs",
                              "One thing. Another thing.\n\nA new paragraph.",
                              {P::sentence, P::paragraph}},
                    PauseCase{"every_clause_mark",
                              "Hello, world; this is a test: with commas \u2014 and dashes.",
                              {P::clause, P::clause, P::clause, P::clause}},
                    PauseCase{"silent_piece_keeps_the_longer_pause", "Wait, ... \n\n... Go on.  ", {P::paragraph}},
                    PauseCase{"untrimmed_text", "\n\n  Hello,\tthere.\r\n\r\n", {P::clause}}),
    velto_test::CaseName());

struct SpeedCase {
    const char *name;
    float speed;  // velto_set_speed
    double expected_scale;

    friend void PrintTo(const SpeedCase &c, std::ostream *os) { *os << c.name; }
};

class StreamSpeed : public SpeechStream, public testing::WithParamInterface<SpeedCase> {};

// Pauses follow the voice's length scale, the override's or else the
// configuration's, and stay within bounds when it is absurd.
TEST_P(StreamSpeed, ScalesThePauses) {
    velto_set_speed(voice_, GetParam().speed);
    velto::piece_speaker speaker(voice_, *velto::loaded_voice(voice_), "Yes, no. Then.\n\nEnd.");
    velto::spoken_piece piece;
    std::vector<size_t> pauses;
    while (speaker.next(piece) == 1) {
        pauses.push_back(piece.pause_samples);
    }
    const double scale = GetParam().expected_scale;
    EXPECT_EQ(pauses, (std::vector<size_t>{pause_samples(P::clause, scale), pause_samples(P::sentence, scale),
                                           pause_samples(P::paragraph, scale), 0}));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamSpeed,
                         testing::Values(SpeedCase{"configuration", 0.0f, ECHO_LENGTH_SCALE},
                                         SpeedCase{"slower", 3.0f, 3.0}, SpeedCase{"faster", 0.5f, 0.5},
                                         SpeedCase{"absurdly_slow", 1e9f, 10.0},
                                         SpeedCase{"absurdly_fast", 1e-9f, 0.1}),
                         velto_test::CaseName());

struct MarkCase {
    const char *name;
    const char *text;
    char32_t mark;  // appended to the first piece's phonemes, or 0

    friend void PrintTo(const MarkCase &c, std::ostream *os) { *os << c.name; }
};

class StreamPunctuation : public SpeechStream, public testing::WithParamInterface<MarkCase> {};

// A piece's closing mark reaches the model, just before the end symbol, when
// the voice's map has an id for it, and not otherwise; the rest of the piece
// is what the phonemizer made of it.
TEST_P(StreamPunctuation, TellsTheModelHowAPieceEnds) {
    const int without = load_with(model_file("echo_no_punctuation.json"));
    std::vector<std::vector<int64_t>> with_marks = spoken_ids(voice_, GetParam().text);
    std::vector<std::vector<int64_t>> plain = spoken_ids(without, GetParam().text);
    ASSERT_EQ(with_marks.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    std::vector<int64_t> expected = plain[0];
    ASSERT_GT(expected.size(), 3u);
    if (GetParam().mark != 0) {
        expected.insert(expected.end() - 1, {id_of(voice_, GetParam().mark), id_of(voice_, U'_')});
    }
    EXPECT_EQ(with_marks[0], expected);
    EXPECT_EQ(plain[0], ids_alone(without, GetParam().text == std::string("Yes, no.") ? "Yes," : "Yes"));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamPunctuation,
                         testing::Values(MarkCase{"comma", "Yes, no.", U','}, MarkCase{"semicolon", "Yes; no.", U';'},
                                         MarkCase{"colon", "Yes: no.", U':'}, MarkCase{"full_stop", "Yes. No.", U'.'},
                                         MarkCase{"question", "Yes? No.", U'?'},
                                         MarkCase{"exclamation", "Yes! No.", U'!'},
                                         MarkCase{"closing_quote", "\"Yes!\" No.", U'!'},
                                         MarkCase{"dash", "Yes \u2014 no.", 0}),
                         velto_test::CaseName());

// 100 KB of text, with sentences far over one piece, clauses and
// paragraphs, and a voice whose eight ids a phoneme overflow a synthesis
// with a fraction of a piece: every word reaches the model once, and no
// synthesis reaches the limit.
TEST_F(SpeechStream, SpeaksALongTextWithNothingLost) {
    std::ifstream in(voice_path("echo") + ".json");
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wide =
        std::regex_replace(config, std::regex("\\[\\s*(\\d+)\\s*\\]"), "[$1,$1,$1,$1,$1,$1,$1,$1]");
    const std::string wide_path = testing::TempDir() + "speech_stream_wide.json";
    std::ofstream(wide_path) << wide;
    const int wide_voice = load_with(wide_path);

    std::string text;
    size_t words = 0;
    for (; text.size() < 100000; ++words) {
        text += "hello";
        // Every other thousand words without commas: sentences of 211 words.
        const bool commas = words / 1000 % 2 == 0;
        text += words % 997 == 996 ? ".\n\n" : words % 211 == 210 ? ". " : commas && words % 23 == 22 ? ", " : " ";
    }
    std::vector<size_t> pieces_of_voice;
    for (int voice : {voice_, wide_voice}) {
        const std::vector<int64_t> framed = ids_alone(voice, "hello");
        const size_t pad = voice == voice_ ? 1 : 8;
        ASSERT_GT(framed.size(), 4 * pad);
        const std::vector<int64_t> word(framed.begin() + static_cast<std::ptrdiff_t>(2 * pad),
                                        framed.end() - static_cast<std::ptrdiff_t>(pad));
        std::vector<int64_t> all;
        size_t pieces = 0;
        for (const std::vector<int64_t> &ids : spoken_ids(voice, text)) {
            EXPECT_LT(ids.size(), static_cast<size_t>(MAX_SYNTH_SYMBOLS));
            all.insert(all.end(), ids.begin(), ids.end());
            ++pieces;
        }
        EXPECT_EQ(heard(all, word), words) << "voice " << voice;
        EXPECT_GT(pieces, text.size() / velto::MAX_PIECE_BYTES);
        pieces_of_voice.push_back(pieces);

        Streamed streamed = stream_all(voice, text);
        ASSERT_EQ(streamed.result, 0) << streamed.error;
        EXPECT_EQ(streamed.chunks.size(), pieces);
        EXPECT_EQ(streamed.chunks.back().text_done, text.size());
    }
    EXPECT_GT(pieces_of_voice[1], pieces_of_voice[0]) << "pieces that did not fit were halved";
    std::filesystem::remove(wide_path);
}

// The callback stops the stream after any piece; nothing more is spoken.
TEST_F(SpeechStream, StopsWhenTheCallbackSaysSo) {
    struct Listener {
        int calls = 0;
        int stop_at = 0;
        size_t text_done = 0;
    };
    for (int stop_at : {1, 3}) {
        Listener listener{0, stop_at, 0};
        auto listen = [](const int16_t *, size_t n, size_t text_done, void *user) {
            auto *l = static_cast<Listener *>(user);
            EXPECT_GT(n, 0u);
            l->text_done = text_done;
            return ++l->calls == l->stop_at ? 7 : 0;
        };
        const char *text = "One. Two. Three. Four. Five.";
        EXPECT_EQ(velto_speak_stream(voice_, text, listen, &listener), 1) << error_text();
        EXPECT_EQ(listener.calls, stop_at);
        EXPECT_EQ(listener.text_done, std::string(text).find('.', 5 * static_cast<size_t>(stop_at) - 4) + 1);
        EXPECT_EQ(error_text(), "");
    }
}

// Model audio through one stream gain: the first audible piece fixes it, at
// the stream's peak; later pieces keep it; a louder one bends smoothly below
// full scale; broken samples are silence.
TEST(StreamGain, KeepsOneGainWithHeadroom) {
    velto::stream_gain gain;
    std::vector<int16_t> out;
    const float quiet[] = {0.005f, -0.0025f};
    gain.apply(quiet, 2, out);  // near-silence fixes nothing
    EXPECT_EQ(gain.gain(), 0.0f);
    EXPECT_EQ(out, (std::vector<int16_t>{11598, -5799}));  // halves round to even

    out.clear();
    const float first[] = {0.5f, -0.25f, NAN, INFINITY};
    gain.apply(first, 4, out);
    EXPECT_EQ(out, (std::vector<int16_t>{23197, -11598, 0, 0}));
    const float fixed = gain.gain();
    EXPECT_FLOAT_EQ(fixed, velto::STREAM_PEAK / 0.5f);

    out.clear();
    const float softer[] = {0.25f, 0.125f};
    gain.apply(softer, 2, out);
    EXPECT_EQ(out, (std::vector<int16_t>{11598, 5799})) << "not normalised again";

    out.clear();
    std::vector<float> louder;
    for (float x = 0.0f; x <= 4.0f; x += 0.001f) {
        louder.push_back(x);
        louder.push_back(-x);
    }
    gain.apply(louder.data(), louder.size(), out);
    EXPECT_EQ(gain.gain(), fixed);
    int previous = 0;
    for (size_t i = 0; i < out.size(); i += 2) {
        const int s = out[i];
        EXPECT_EQ(out[i + 1], -s);
        EXPECT_LE(s, 32767) << "at " << louder[i];
        EXPECT_GE(s, previous) << "at " << louder[i];
        EXPECT_LE(s - previous, 48) << "at " << louder[i];  // no step: slope at most 1
        if (louder[i] * fixed <= velto::STREAM_KNEE) {
            EXPECT_EQ(s, static_cast<int>(std::nearbyint(louder[i] * fixed)));
        }
        previous = s;
    }
    EXPECT_GT(previous, 32000) << "full scale is approached";
}

// A stream fails with the message of the first check that fails, and a
// failed step consumes nothing: once the cause is gone the stream goes on
// from where it stopped, losing no piece.
TEST_F(SpeechStream, RecoversFromAPhonemizerFailureMidStream) {
    const std::string text = "One, two. Three, four.\n\nFive.";
    const std::vector<int16_t> whole = joined(stream_all(voice_, text).chunks);
    velto_stream *stream = velto_stream_open(voice_, text.c_str());
    ASSERT_NE(stream, nullptr) << error_text();
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = 0;
    std::vector<Chunk> chunks;
    ASSERT_EQ(velto_stream_next(stream, &samples, &count, &done), 1) << error_text();
    chunks.push_back(make_chunk(samples, count, done));
    phonemize_terminate();
    EXPECT_EQ(velto_stream_next(stream, &samples, &count, &done), -1);
    EXPECT_EQ(error_text(), "Phonemization failed for text");
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(done, chunks[0].text_done) << "progress stays where it was";
    ASSERT_EQ(phonemize_init(nullptr), 0);
    int result = 0;
    while ((result = velto_stream_next(stream, &samples, &count, &done)) == 1) {
        chunks.push_back(make_chunk(samples, count, done));
    }
    EXPECT_EQ(result, 0) << error_text();
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(velto_stream_next(stream, &samples, &count, &done), 0) << "finished stays finished";
    velto_stream_close(stream);
    EXPECT_EQ(joined(chunks), whole);
}

TEST_F(SpeechStream, FailsWhenItsVoiceGoesAway) {
    for (bool shut_down : {false, true}) {
        velto_stream *stream = velto_stream_open(voice_, "One. Two. Three.");
        ASSERT_NE(stream, nullptr) << error_text();
        const int16_t *samples = nullptr;
        size_t count = 0;
        ASSERT_EQ(velto_stream_next(stream, &samples, &count, nullptr), 1) << error_text();
        if (shut_down) {
            velto_shutdown();
            ASSERT_EQ(velto_init(nullptr), 0);
        } else {
            velto_unload_voice(voice_);
        }
        // Another voice in the same slot is not the stream's voice.
        ASSERT_EQ(load("echo"), voice_);
        EXPECT_EQ(velto_stream_next(stream, &samples, &count, nullptr), -1);
        EXPECT_EQ(error_text(), "Voice 0 was unloaded while a stream was speaking with it");
        EXPECT_EQ(samples, nullptr);
        velto_stream_close(stream);
    }
}

// Every call with its arguments, as a step that returns the call's status.
struct ErrorCase {
    const char *what;
    std::function<int()> call;
    const char *error;

    friend void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.what; }
};

int open_status(int voice, const char *text) {
    velto_stream *stream = velto_stream_open(voice, text);
    velto_stream_close(stream);
    return stream == nullptr ? -1 : 0;
}

int quiet(const int16_t *, size_t, size_t, void *) { return 0; }

int text_status(int voice, const char *text, bool with_samples = true, bool with_count = true) {
    int16_t *buffer = reinterpret_cast<int16_t *>(&voice);
    size_t count = 99;
    const int result = velto_speak_text(voice, text, with_samples ? &buffer : nullptr, with_count ? &count : nullptr);
    if (result != 0) {
        EXPECT_TRUE(!with_samples || buffer == nullptr);
        EXPECT_TRUE(!with_count || count == 0);
    } else {
        velto_free_audio(buffer);
    }
    return result;
}

int next_status(velto_stream *stream, bool with_samples, bool with_count) {
    const int16_t *samples = nullptr;
    size_t count = 0;
    return velto_stream_next(stream, with_samples ? &samples : nullptr, with_count ? &count : nullptr, nullptr);
}

std::vector<ErrorCase> error_cases(int voice, const std::string &wav) {
    return {
        {"open, voice -1", [] { return open_status(-1, "Hi."); }, "Invalid voice_id: -1"},
        {"open, voice 8", [] { return open_status(8, "Hi."); }, "Invalid voice_id: 8"},
        {"open, free slot", [] { return open_status(3, "Hi."); }, "Invalid voice_id: 3"},
        {"open, NULL text", [voice] { return open_status(voice, nullptr); }, "Empty text"},
        {"open, empty text", [voice] { return open_status(voice, ""); }, "Empty text"},
        {"next, NULL stream", [] { return next_status(nullptr, true, true); }, "NULL stream"},
        {"stream, NULL callback", [voice] { return velto_speak_stream(voice, "Hi.", nullptr, nullptr); },
         "NULL callback"},
        {"stream, NULL text", [voice] { return velto_speak_stream(voice, nullptr, quiet, nullptr); }, "Empty text"},
        {"stream, voice 9", [] { return velto_speak_stream(9, "Hi.", quiet, nullptr); }, "Invalid voice_id: 9"},
        {"text, NULL samples", [voice] { return text_status(voice, "Hi.", false, true); }, "NULL output pointers"},
        {"text, NULL count", [voice] { return text_status(voice, "Hi.", true, false); }, "NULL output pointers"},
        {"text, empty text", [voice] { return text_status(voice, ""); }, "Empty text"},
        {"text, free slot", [] { return text_status(5, "Hi."); }, "Invalid voice_id: 5"},
        {"file, NULL path", [voice] { return velto_speak_text_to_file(voice, "Hi.", nullptr); }, "wav_path is NULL"},
        {"file, NULL text", [voice, wav] { return velto_speak_text_to_file(voice, nullptr, wav.c_str()); },
         "Empty text"},
        {"file, voice -2", [wav] { return velto_speak_text_to_file(-2, "Hi.", wav.c_str()); }, "Invalid voice_id: -2"},
        {"file, unwritable", [voice] { return velto_speak_text_to_file(voice, "Hi.", "/nonexistent/dir/x.wav"); },
         "Failed to write WAV file: /nonexistent/dir/x.wav"},
    };
}

TEST_F(SpeechStream, ReportsEveryBadArgument) {
    const std::string wav = testing::TempDir() + "speech_stream_errors.wav";
    for (const ErrorCase &c : error_cases(voice_, wav)) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(error_text(), c.error) << c.what;
    }
    velto_stream *stream = velto_stream_open(voice_, "Hi.");
    ASSERT_NE(stream, nullptr);
    for (auto [samples, count] : {std::pair{false, true}, std::pair{true, false}}) {
        EXPECT_EQ(next_status(stream, samples, count), -1);
        EXPECT_EQ(error_text(), "NULL output pointers");
    }
    EXPECT_EQ(next_status(stream, true, true), 1) << "a refused call spoke nothing";
    velto_stream_close(stream);
    EXPECT_FALSE(std::filesystem::exists(wav));
}

// Before velto_init, and after velto_shutdown, every speaking call fails
// with "Not initialized", also on a stream opened before.
TEST_F(SpeechStream, NeedsAnInitialisedLibrary) {
    velto_stream *stream = velto_stream_open(voice_, "Hi. There.");
    ASSERT_NE(stream, nullptr);
    velto_shutdown();
    const std::string wav = testing::TempDir() + "speech_stream_uninitialised.wav";
    const std::vector<ErrorCase> cases = {
        {"open", [] { return open_status(0, "Hi."); }, "Not initialized"},
        {"next", [stream] { return next_status(stream, true, true); }, "Not initialized"},
        {"stream", [] { return velto_speak_stream(0, "Hi.", quiet, nullptr); }, "Not initialized"},
        {"text", [] { return text_status(0, "Hi."); }, "Not initialized"},
        {"file", [wav] { return velto_speak_text_to_file(0, "Hi.", wav.c_str()); }, "Not initialized"},
    };
    for (const ErrorCase &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(error_text(), c.error) << c.what;
    }
    velto_stream_close(stream);
}

// A voice whose espeak-ng voice does not exist fails at its first piece,
// each way of speaking the same; a file that was there stays as it was.
TEST_F(SpeechStream, ReportsAPhonemizerThatCannotSpeakTheVoice) {
    const int broken = load_with(model_file("unknown_espeak_voice.json"));
    const std::filesystem::path dir = testing::TempDir() + "speech_stream_unknown_voice";
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "kept.wav").string();
    const std::vector<ErrorCase> cases = {
        {"next", [broken] { return stream_all(broken, "Hi.").result; }, "Phonemization failed for text"},
        {"stream", [broken] { return velto_speak_stream(broken, "Hi.", quiet, nullptr); },
         "Phonemization failed for text"},
        {"text", [broken] { return text_status(broken, "Hi."); }, "Phonemization failed for text"},
        {"file", [broken, wav] { return velto_speak_text_to_file(broken, "Hi.", wav.c_str()); },
         "Phonemization failed for text"},
    };
    std::ofstream(wav) << "the file that was there";
    for (const ErrorCase &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(error_text(), c.error) << c.what;
    }
    std::ifstream kept(wav);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the file that was there");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
    std::filesystem::remove_all(dir);
}

// A text with nothing to say is an empty stream, not a failure.
TEST_F(SpeechStream, SpeaksNothingForATextWithNothingToSay) {
    for (const char *text : {" \n\t ", "...", "\n\n , ; \n"}) {
        Streamed streamed = stream_all(voice_, text);
        EXPECT_EQ(streamed.result, 0) << streamed.error;
        EXPECT_TRUE(streamed.chunks.empty());
        int16_t *buffer = nullptr;
        size_t count = 99;
        ASSERT_EQ(velto_speak_text(voice_, text, &buffer, &count), 0) << error_text();
        EXPECT_NE(buffer, nullptr);
        EXPECT_EQ(count, 0u);
        velto_free_audio(buffer);
    }
}

// A stream may be closed at any point, its voice or the library gone or
// not; the sanitizer and valgrind runs see that nothing leaks.
TEST_F(SpeechStream, ClosesAtAnyPoint) {
    velto_stream_close(nullptr);
    for (int steps : {0, 1, 2, 10}) {
        velto_stream *stream = velto_stream_open(voice_, "One, two. Three.");
        ASSERT_NE(stream, nullptr);
        const int16_t *samples = nullptr;
        size_t count = 0;
        for (int i = 0; i < steps; ++i) {
            velto_stream_next(stream, &samples, &count, nullptr);
        }
        velto_stream_close(stream);
    }
    velto_stream *orphan = velto_stream_open(voice_, "One. Two.");
    ASSERT_NE(orphan, nullptr);
    velto_shutdown();
    velto_stream_close(orphan);
}

}  // namespace
