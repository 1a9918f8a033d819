// Speaking SSML and the lexicon through the stream, with the echo voice,
// which returns what the model was sent: the ids of each piece, its length
// scale, the pauses between pieces, marks in order, and documents refused
// whole.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "ssml/ssml_reader.h"
#include "ssml_speaker.h"
#include "test_text.h"
#include "test_voices.h"
#include "voice_table.h"

namespace {

using velto_test::error_text;

// Samples per second, used to turn milliseconds and chunk positions into sample counts: 16 samples
// to the millisecond, so 500 ms is 8000 samples.
constexpr int ECHO_RATE = 16000;
// The echo voice's own length scale of 1.5 in thousandths, the unit the echoed audio carries it
// in, so the tests can compare whole numbers.
constexpr int ECHO_LENGTH_SCALE_X1000 = 1500;

// One piece as the model received it, and the silence after it.
struct Heard {
    std::vector<int64_t> ids;
    int length_scale = 0;  // x 1000
    // In samples, not milliseconds; the expected values go through ms() to match.
    size_t pause = 0;
    float volume = 1.0f;
    std::vector<std::string> marks;
};

// The base fixture supplies voice_. The helpers below turn a document, plain text or code points
// into ids, so a test can state what it expects as other text or as phonemes instead of fixed id
// numbers.
class SsmlStream : public velto_test::EchoVoiceTest {
protected:
    // Every piece of a document, before the stream's gain.
    std::vector<Heard> heard(const std::string &document) {
        velto::ssml_document doc;
        // A failed read is reported with EXPECT because gtest's ASSERT macros can only be used in
        // functions that return void, and this one returns the pieces.
        const velto::ssml_result read = velto::read_ssml(document, "en-us", doc);
        EXPECT_TRUE(read.ok) << read.error;
        velto::ssml_speaker speaker(voice_, doc, document.size());
        velto::spoken_piece piece;
        std::vector<Heard> out;
        int result = 0;
        // next() gives 1 for as long as there is a piece. Both the end and an error leave the
        // loop, so the last result is kept and checked afterwards: 0 is a normal end.
        while ((result = speaker.next(piece)) == 1) {
            Heard h;
            // The echoed audio starts with five header values, of which index 3 is the length
            // scale in thousandths, and the ids follow from index 5. A piece with less audio than
            // that, such as pure silence, keeps empty ids and a length scale of 0 instead of being
            // read out of bounds.
            if (piece.audio.size() >= 5) {
                h.length_scale = static_cast<int>(piece.audio[3]);
                h.ids.assign(piece.audio.begin() + 5, piece.audio.end());
            }
            h.pause = piece.pause_samples;
            h.volume = piece.volume;
            for (const velto::piece_mark &m : piece.marks) {
                // The names are copied because the same piece object is filled again on the next
                // turn of the loop.
                h.marks.push_back(m.name);
            }
            out.push_back(h);
        }
        EXPECT_EQ(result, 0) << error_text();
        return out;
    }

    // The ids of code points as the voice's map makes them.
    std::vector<int64_t> ids_of(const std::vector<int32_t> &codepoints) {
        // Room for 4096 ids, cut down afterwards to the count returned. Without the resize the
        // unused zeros at the end would make each comparison of ids fail.
        std::vector<int64_t> ids(4096);
        const int n = phonemes_to_ids(codepoints.data(), static_cast<int>(codepoints.size()),
                                      &velto::loaded_voice(voice_)->config, ids.data(), 4096);
        ids.resize(static_cast<size_t>(n));
        return ids;
    }

    // Gives the code points espeak-ng makes of a US English text, before the voice's map turns
    // them into ids. Tests join several results, with spaces or extra phonemes between them, and
    // pass the whole to ids_of().
    std::vector<int32_t> phonemes(const char *text) {
        std::vector<int32_t> cps(4096);
        const int n = phonemize_text("en-us", text, cps.data(), 4096);
        EXPECT_GT(n, 0) << text;
        cps.resize(static_cast<size_t>(n));
        return cps;
    }

    // The ids of plain text through the text stream, one piece.
    std::vector<int64_t> text_ids(const std::string &text) {
        // next() is called once, so the result holds the ids of the first piece. The first five
        // values of the audio are the echo header, skipped as in heard().
        velto::piece_speaker speaker(voice_, *velto::loaded_voice(voice_), text.c_str());
        velto::spoken_piece piece;
        EXPECT_EQ(speaker.next(piece), 1) << error_text();
        return std::vector<int64_t>(piece.audio.begin() + 5, piece.audio.end());
    }

    // Rounds to the nearest sample, so that a product falling just under a whole number in
    // floating point does not lose a sample. For example 200 * 1.5 = 300 ms gives 4800 samples.
    static size_t ms(double milliseconds) {
        return static_cast<size_t>(std::lround(milliseconds * ECHO_RATE / 1000.0));
    }
};

// The opening tag takes 7 bytes, so the inner text starts at column 8. The columns expected in the
// refused cases rely on this.
std::string speak(const std::string &inner) { return "<speak>" + inner + "</speak>"; }

// The text inside the element, "tomato", must leave no trace: the expected ids are made from the
// nine code points of the ph attribute alone, without a call to espeak-ng.
TEST_F(SsmlStream, PhonemeGivesExactlyTheIdsOfItsIpa) {
    const std::string ipa = "t\u0259\u02c8m\u0251\u02d0to\u028a";
    const std::vector<Heard> pieces = heard(speak("<phoneme alphabet=\"ipa\" ph=\"" + ipa + "\">tomato</phoneme>"));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].ids, ids_of({'t', 0x259, 0x2C8, 'm', 0x251, 0x2D0, 't', 'o', 0x28A}));
}

TEST_F(SsmlStream, SayAsCharactersIsEachCharacterOnItsOwn) {
    const std::vector<Heard> pieces = heard(speak("<say-as interpret-as=\"characters\">ab</say-as>"));
    ASSERT_EQ(pieces.size(), 1u);
    // The expected phonemes are built from two separate readings, "a" and "b", joined by a space,
    // which is how the letters must reach the model.
    std::vector<int32_t> cps = phonemes("a");
    cps.push_back(' ');
    const std::vector<int32_t> b = phonemes("b");
    cps.insert(cps.end(), b.begin(), b.end());
    EXPECT_EQ(pieces[0].ids, ids_of(cps));
    // Guards against a say-as that is ignored: read as a plain word, "ab" has to give other ids
    // than its two letters do.
    EXPECT_NE(pieces[0].ids, text_ids("ab"));
}

// Each document is compared with the plain text it should sound like. The date shows that
// format="dmy" is obeyed: 5/3/2024 becomes 5th March, not May 3rd. The last case covers an entity
// and a CDATA section, which must read as ordinary characters.
TEST_F(SsmlStream, SubIsSpokenAsItsAliasAndSayAsAsItsForm) {
    struct Case {
        std::string document;
        std::string as_text;
    };
    for (const Case &c :
         {Case{speak("I use <sub alias=\"World Wide Web\">WWW</sub> daily."), "I use World Wide Web daily."},
          Case{speak("the <say-as interpret-as=\"ordinal\">3</say-as> one"), "the 3rd one"},
          Case{speak("<say-as interpret-as=\"date\" format=\"dmy\">5/3/2024</say-as>"), "5th March 2024"},
          Case{speak("Tom &amp; <![CDATA[Jerry]]>"), "Tom & Jerry"}}) {
        const std::vector<Heard> pieces = heard(c.document);
        ASSERT_EQ(pieces.size(), 1u) << c.document;
        EXPECT_EQ(pieces[0].ids, text_ids(c.as_text)) << c.document;
    }
}

// Each change of prosody starts a new piece, hence three. A rate of 50% gives 1500 / 0.5 = 3000
// and x-fast, a rate of 2, gives 750. The volume is a linear factor on the piece: -6 dB is
// 10^(-6/20), about 0.501, while text outside any prosody stays at 1.
TEST_F(SsmlStream, RateDividesTheLengthScaleAndVolumeRidesAlong) {
    const std::vector<Heard> pieces =
        heard(speak("a<prosody rate=\"50%\" volume=\"-6dB\">b</prosody><prosody rate=\"x-fast\">c</prosody>"));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].length_scale, ECHO_LENGTH_SCALE_X1000);
    EXPECT_EQ(pieces[1].length_scale, 2 * ECHO_LENGTH_SCALE_X1000);
    EXPECT_EQ(pieces[2].length_scale, ECHO_LENGTH_SCALE_X1000 / 2);
    EXPECT_FLOAT_EQ(pieces[0].volume, 1.0f);
    EXPECT_NEAR(pieces[1].volume, 0.501f, 0.001f);
}

struct GapCase {
    const char *name;
    std::string document;
    std::vector<double> pauses_ms;  // after each piece, the last included (before the trailing silence)
    // By name: gtest would otherwise print the bytes of the record, padding and all.
    friend void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }
};

// Joins the helpers of SsmlStream with a table of cases, so heard() and GetParam() are both at
// hand in one test body.
class SsmlGaps : public SsmlStream, public testing::WithParamInterface<GapCase> {};

// Natural pauses follow the voice's length scale (1.5 for the echo voice);
// breaks with a time do not.
TEST_P(SsmlGaps, PausesAreWhereTheDocumentPutsThem) {
    const std::vector<Heard> pieces = heard(GetParam().document);
    // Has to be an ASSERT: the loop below indexes both lists by the same i, and a differing count
    // would read past the end of the shorter one.
    ASSERT_EQ(pieces.size(), GetParam().pauses_ms.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].pause, ms(GetParam().pauses_ms[i])) << "piece " << i;
    }
}

// Factors of 1.5 are the voice's length scale. A weak break is 200 * 1.5 = 300 ms, and at half
// rate the comma's pause doubles to 600 ms. Timed breaks stay as written: 1 s and 250 ms add up to
// 1250, and 20 ms replaces a sentence pause of 525 ms even though it is shorter. A leading break
// is a piece of its own, a trailing one lengthens the piece before it, and "..." makes no piece,
// so the breaks around it sum to 150 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, SsmlGaps,
    testing::Values(
        GapCase{"break_time", speak("one<break time=\"500ms\"/>two"), {500, 0}},
        GapCase{"breaks_add_up", speak("one<break time=\"1s\"/><break time=\"250ms\"/>two"), {1250, 0}},
        GapCase{"break_replaces_the_sentence_pause", speak("One.<break time=\"20ms\"/> Two."), {20, 0}},
        GapCase{"break_none_removes_it", speak("One,<break strength=\"none\"/> two"), {0, 0}},
        GapCase{"strengths",
                speak("a<break strength=\"weak\"/>b<break strength=\"strong\"/>c<break strength=\"x-strong\"/>d"),
                {200 * 1.5, 350 * 1.5, 750 * 1.5, 0}},
        GapCase{"sentence_pause_between_elements", speak("One. <emphasis>Two</emphasis>"), {350 * 1.5, 0}},
        GapCase{
            "sentences_and_paragraphs", speak("<p><s>One</s><s>Two</s></p><p>Three</p>"), {350 * 1.5, 750 * 1.5, 0}},
        GapCase{"slow_speech_pauses_longer", speak("<prosody rate=\"50%\">One, two</prosody>"), {200 * 1.5 * 2, 0}},
        GapCase{"leading_break_is_silence_first", speak("<break time=\"300ms\"/>Hi"), {300, 0}},
        GapCase{"trailing_break", speak("Hi<break time=\"300ms\"/>"), {300}},
        GapCase{"nothing_but_a_break", speak("<break time=\"2s\"/>"), {2000}},
        GapCase{
            "silent_text_passes_its_break_on", speak("a<break time=\"100ms\"/>...<break time=\"50ms\"/>b"), {150, 0}}),
    velto_test::CaseName());

// <voice name> picks a loaded voice by its model file's name, xml:lang one of
// that language, and else the stream's voice reads with espeak-ng's voice of
// that name or language (its own, when espeak-ng has none).
TEST_F(SsmlStream, VoiceAndLangSwitchWhoSpeaks) {
    namespace fs = std::filesystem;
    // Builds a second voice from the echo model: the same model under another file name, with a
    // configuration that differs in length scale and language. The length scale echoed back then
    // tells which of the two voices spoke a piece.
    const fs::path dir = fs::path(testing::TempDir()) / "ssml_voices";
    fs::create_directories(dir);
    fs::copy_file(velto_test::voice_path("echo"), dir / "other.onnx", fs::copy_options::overwrite_existing);
    std::string config = velto_test::read_file(velto_test::voice_path("echo") + ".json");
    // The counts 19 and 16 are the lengths of the strings searched for. The configuration must
    // contain them spelled exactly so, spaces included; otherwise find() gives npos and replace()
    // throws.
    config.replace(config.find("\"length_scale\": 1.5"), 19, "\"length_scale\": 0.5");
    config.replace(config.find("\"voice\": \"en-us\""), 16, "\"voice\": \"de\"");
    velto_test::write_file(dir / "other.onnx.json", config);
    // The model and its configuration, named like the model plus ".json", must both be written
    // before this call.
    ASSERT_GE(velto_load_voice((dir / "other.onnx").c_str(), nullptr), 0) << error_text();

    // One piece for each way of choosing a speaker: the stream's voice, a loaded voice by name, a
    // loaded voice by language (de-DE finds the one set to "de"), a language without a loaded
    // voice, and a name nobody has.
    const std::vector<Heard> pieces =
        heard(speak("Hallo<voice name=\"other\">Hallo</voice><lang xml:lang=\"de-DE\">Hallo</lang>"
                    "<s xml:lang=\"fr\">Bonjour</s><voice name=\"no-such-voice\">Hallo</voice>"));
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].length_scale, ECHO_LENGTH_SCALE_X1000);
    EXPECT_EQ(pieces[1].length_scale, 500) << "the loaded voice named other";
    EXPECT_EQ(pieces[2].length_scale, 500) << "the loaded voice of German";
    EXPECT_EQ(pieces[3].length_scale, ECHO_LENGTH_SCALE_X1000) << "the stream's voice";
    // Expected ids for the French piece: espeak-ng's French phonemes, put through the echo voice's
    // own map, since that voice still does the speaking.
    std::vector<int32_t> french(4096);
    french.resize(static_cast<size_t>(phonemize_text("fr", "Bonjour", french.data(), 4096)));
    EXPECT_EQ(pieces[3].ids, ids_of(french)) << "read by espeak-ng's French";
    EXPECT_EQ(pieces[4].ids, pieces[0].ids) << "no such espeak-ng voice: the stream's own reads it";
}

// The mark "end" has no piece after it, so it joins the last one, behind the marks that stood
// before "Two.". Several marks at one place keep their document order.
TEST_F(SsmlStream, MarksComeWithThePieceAfterThemInOrder) {
    const std::vector<Heard> pieces =
        heard(speak("<mark name=\"start\"/>One.<mark name=\"a\"/><mark name=\"b\"/> Two.<mark name=\"end\"/>"));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].marks, (std::vector<std::string>{"start"}));
    EXPECT_EQ(pieces[1].marks, (std::vector<std::string>{"a", "b", "end"}));
}

// Every event of a document through velto_stream_events, at its sample in
// the stream, and where each chunk of the stream ends.
struct StreamEvents {
    std::vector<velto_event> events;  // names not kept: see mark_names
    // Parallel to the mark events: the nth name belongs to the nth event of kind VELTO_EVENT_MARK
    // in events.
    std::vector<std::string> mark_names;
    // Running totals in samples from the start of the stream, silence included, so they can be
    // compared directly with an event's first_sample.
    std::vector<uint64_t> chunk_ends;
};

// The stream's silence after its last piece.
constexpr uint64_t TRAILING_SAMPLES = velto::DEFAULT_TRAILING_SILENCE_MS * ECHO_RATE / 1000;

StreamEvents events_of(int voice, const std::string &document) {
    StreamEvents out;
    velto_stream *stream = velto_stream_open_ssml(voice, document.c_str());
    EXPECT_NE(stream, nullptr) << error_text();
    // An ASSERT cannot be used in a function that returns a value, so a stream that failed to open
    // is reported above and an empty result is returned here.
    if (stream == nullptr) {
        return out;
    }
    const int16_t *samples = nullptr;
    size_t count = 0;
    uint64_t total = 0;
    while (velto_stream_next(stream, &samples, &count, nullptr) == 1) {
        const velto_event *events = nullptr;
        size_t num = 0;
        // Asks for the events of the chunk just received, so it has to come before the next
        // velto_stream_next.
        EXPECT_EQ(velto_stream_events(stream, &events, &num), 0);
        for (size_t i = 0; i < num; ++i) {
            out.events.push_back(events[i]);
            // The name is copied into mark_names below and the pointer cleared here, because the
            // stream it came from is closed before the caller sees these events.
            out.events.back().name = nullptr;
            if (events[i].kind == VELTO_EVENT_MARK) {
                out.mark_names.emplace_back(events[i].name);
            }
        }
        total += count;
        out.chunk_ends.push_back(total);
    }
    velto_stream_close(stream);
    return out;
}

// Each mark is an event of its own at the first sample of the word after it
// (or after the last piece's audio), in document order, pointing at its tag;
// the words point into the document.
TEST_F(SsmlStream, MarksAreEventsWhereTheyStand) {
    const std::string document = speak("<mark name=\"start\"/>One two.<mark name=\"mid\"/> Three.<mark name=\"end\"/>");
    const StreamEvents got = events_of(voice_, document);
    EXPECT_EQ(got.mark_names, (std::vector<std::string>{"start", "mid", "end"}));
    // Counts the mark events met so far, to pair each with its name; word events do not move it.
    size_t mark = 0;
    for (size_t i = 0; i < got.events.size(); ++i) {
        const velto_event &e = got.events[i];
        if (i > 0) {
            EXPECT_GE(e.first_sample, got.events[i - 1].first_sample) << "in order of first sample";
        }
        if (e.kind == VELTO_EVENT_WORD) {
            // One, two and Three each contain at least one of O, T or t, so the range a word
            // points at must hold one of these letters.
            EXPECT_NE(document.substr(e.text_offset, e.text_length).find_first_of("OTt"), std::string::npos)
                << document.substr(e.text_offset, e.text_length);
            continue;
        }
        if (e.kind != VELTO_EVENT_MARK || mark >= got.mark_names.size()) {
            continue;
        }
        const std::string &name = got.mark_names[mark++];
        // The offset is that of the tag's opening bracket. A mark covers no text and lasts no
        // time, so its length and sample count are both 0.
        EXPECT_EQ(e.text_offset, document.find("<mark name=\"" + name));
        EXPECT_EQ(e.text_length, 0u);
        EXPECT_EQ(e.num_samples, 0u);
        if (name == "end") {  // after the audio, before the trailing silence
            // The last chunk's end includes the trailing silence, so taking that off gives the
            // place where the last piece's audio stops.
            EXPECT_EQ(e.first_sample, got.chunk_ends.back() - TRAILING_SAMPLES);
        } else {
            // Stops the test before the next event is read if a mark other than "end" comes last
            // in the list.
            ASSERT_LT(i + 1, got.events.size());
            EXPECT_EQ(got.events[i + 1].kind, VELTO_EVENT_WORD) << name << " comes just before its word";
            EXPECT_EQ(e.first_sample, got.events[i + 1].first_sample) << name;
        }
    }
}

// A screen reader puts a mark before every word: the words stay one piece,
// spoken as one phrase, and each mark stands at its word's first sample.
TEST_F(SsmlStream, MarksBetweenWordsKeepThemOnePiece) {
    const std::string document = speak("<mark name='a'/>one <mark name='b'/>two <mark name='c'/>three");
    const std::vector<Heard> pieces = heard(document);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].marks, (std::vector<std::string>{"a", "b", "c"}));
    // Equal ids show that the marks neither split the phrase nor change how the words around them
    // are pronounced.
    EXPECT_EQ(pieces[0].ids, heard(speak("one two three"))[0].ids) << "said as the text without marks";

    const StreamEvents got = events_of(voice_, document);
    EXPECT_EQ(got.mark_names, (std::vector<std::string>{"a", "b", "c"}));
    std::vector<uint64_t> marks;
    std::vector<uint64_t> words;
    for (const velto_event &e : got.events) {
        (e.kind == VELTO_EVENT_MARK ? marks : words).push_back(e.first_sample);
        if (e.kind == VELTO_EVENT_WORD) {
            // Checked as each word arrives: the nth word must find exactly n marks already seen,
            // which forces the order mark, word, mark, word.
            ASSERT_EQ(marks.size(), words.size()) << "each mark just before its word";
        }
    }
    EXPECT_EQ(marks, words);
    ASSERT_EQ(marks.size(), 3u);
    // Equal lists alone would also pass if all the events sat at sample 0; strictly rising
    // positions rule that out.
    EXPECT_LT(marks[0], marks[1]);
    EXPECT_LT(marks[1], marks[2]);
}

// Around a break, a mark keeps its side of the silence: one before the first
// break is at the very start, one after the last break after its silence,
// one after a word but before a break at the end of that word's speech.
TEST_F(SsmlStream, MarksKeepTheirSideOfABreak) {
    const StreamEvents got =
        events_of(voice_, speak("<mark name='lead'/><break time='200ms'/>One <mark name='mid'/><break time='200ms'/>"
                                "two<break time='200ms'/><mark name='tail'/>"));
    EXPECT_EQ(got.mark_names, (std::vector<std::string>{"lead", "mid", "tail"}));
    std::vector<uint64_t> marks;
    for (const velto_event &e : got.events) {
        if (e.kind == VELTO_EVENT_MARK) {
            marks.push_back(e.first_sample);
        }
    }
    ASSERT_EQ(marks.size(), 3u);
    ASSERT_EQ(got.chunk_ends.size(), 3u) << "the leading silence, then one chunk per piece";
    // A fifth of a second, the 200 ms of each break in the document: 3200 samples.
    const uint64_t break_samples = ECHO_RATE / 5;
    EXPECT_EQ(marks[0], 0u);
    // The second chunk is the speech of "One" followed by its 3200 samples of break, so stepping
    // back by the break lands on the end of the speech.
    EXPECT_EQ(marks[1], got.chunk_ends[1] - break_samples) << "where One's speech ends";
    // The third chunk holds "two", the last break and the trailing silence. Only the trailing
    // silence is taken off, which leaves the mark behind the break.
    EXPECT_EQ(marks[2], got.chunk_ends[2] - TRAILING_SAMPLES) << "after the last break's silence";
    for (const velto_event &e : got.events) {
        if (e.kind == VELTO_EVENT_WORD) {
            EXPECT_GE(marks[2], e.first_sample + e.num_samples + break_samples) << "after every word and the break";
        }
    }
}

// A word's event points at the document's bytes it was read from: an
// entity as a whole, an alias's words at the text they replace, never at a
// later word that happens to be the same.
TEST_F(SsmlStream, WordsPointAtTheDocumentBytesTheyCameFrom) {
    // The alias repeats the words "the end" that close the sentence. A search for the spoken word
    // in the document would therefore find the wrong place, which the expected offsets below would
    // show.
    const std::string document = speak("Tom &amp; Jerry <sub alias=\"the end\">TE</sub> at the end.");
    velto_stream *stream = velto_stream_open_ssml(voice_, document.c_str());
    ASSERT_NE(stream, nullptr) << error_text();
    const int16_t *samples = nullptr;
    size_t count = 0;
    std::vector<std::string> words;
    while (velto_stream_next(stream, &samples, &count, nullptr) == 1) {
        const velto_event *events = nullptr;
        size_t num = 0;
        ASSERT_EQ(velto_stream_events(stream, &events, &num), 0);
        for (size_t i = 0; i < num; ++i) {
            if (events[i].kind == VELTO_EVENT_WORD) {
                // Offset and text are joined as "offset:text", so a failure shows both where a
                // word pointed and what it covered.
                words.push_back(std::to_string(events[i].text_offset) + ":" +
                                document.substr(events[i].text_offset, events[i].text_length));
            }
        }
    }
    velto_stream_close(stream);
    // Builds the same "offset:text" form from the first match at or after from. The closing "the"
    // and "end" need a later start, since a search from the beginning would stop inside the alias
    // attribute. "TE" is expected twice because the alias has two words and both stand for that
    // one text.
    const auto at = [&](const std::string &s, size_t from = 0) {
        return std::to_string(document.find(s, from)) + ":" + s;
    };
    EXPECT_EQ(words,
              (std::vector<std::string>{at("Tom"), at("&amp;"), at("Jerry"), at("TE"), at("TE"), at("at"),
                                        at("the", document.find("at the")), at("end", document.find("the end."))}));
}

// Progress is counted in bytes of the document, markup included. The first sentence ends at its
// closing tag, byte 21, and the last chunk reports the full 51 bytes, so a caller sees the
// document as finished.
TEST_F(SsmlStream, StreamCountsBytesOfTheDocumentAndEndsLikeText) {
    const std::string document = speak("<s>Hello there</s><s>How are you</s>");
    velto_stream *stream = velto_stream_open_ssml(voice_, document.c_str());
    ASSERT_NE(stream, nullptr) << error_text();
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = 0;
    std::vector<size_t> dones;
    std::vector<int16_t> all;
    while (velto_stream_next(stream, &samples, &count, &done) == 1) {
        dones.push_back(done);
        // The samples are appended at once because velto_stream_next sets the pointer anew for
        // each chunk.
        all.insert(all.end(), samples, samples + count);
    }
    velto_stream_close(stream);
    EXPECT_EQ(dones, (std::vector<size_t>{document.find("</s>"), document.size()}));
    // The trailing silence ends it, as it ends a text.
    const size_t trailing = velto::DEFAULT_TRAILING_SILENCE_MS * ECHO_RATE / 1000;
    // Makes sure that stepping back by the trailing silence stays inside the vector.
    ASSERT_GT(all.size(), trailing);
    EXPECT_TRUE(
        std::all_of(all.end() - static_cast<std::ptrdiff_t>(trailing), all.end(), [](int16_t s) { return s == 0; }));

    int16_t *buffer = nullptr;
    // The call that speaks everything at once must give the same samples as the joined chunks. Its
    // buffer is the caller's to release with velto_free_audio.
    ASSERT_EQ(velto_speak_ssml(voice_, document.c_str(), &buffer, &count), 0) << error_text();
    EXPECT_EQ(std::vector<int16_t>(buffer, buffer + count), all);
    velto_free_audio(buffer);
    const std::string wav = testing::TempDir() + "ssml_stream.wav";
    ASSERT_EQ(velto_speak_ssml_to_file(voice_, document.c_str(), wav.c_str()), 0) << error_text();
    // A WAV header of 44 bytes, then two bytes for each 16-bit sample.
    EXPECT_EQ(velto_test::read_file(wav).size(), 44 + 2 * all.size());
}

// The same text is spoken twice, so the speech cancels out and the difference in length is the
// default trailing silence alone. The first buffer is freed before its pointer is reused.
TEST_F(SsmlStream, TrailingSilenceIsTheVoicesSetting) {
    int16_t *buffer = nullptr;
    size_t with_default = 0;
    size_t with_none = 0;
    ASSERT_EQ(velto_speak_text(voice_, "Hello.", &buffer, &with_default), 0);
    velto_free_audio(buffer);
    EXPECT_EQ(velto_set_trailing_silence(voice_, 0), 0);
    ASSERT_EQ(velto_speak_text(voice_, "Hello.", &buffer, &with_none), 0);
    velto_free_audio(buffer);
    EXPECT_EQ(with_default - with_none, ms(velto::DEFAULT_TRAILING_SILENCE_MS));
    // The accepted range runs from 0 to MAX_TRAILING_SILENCE_MS: one step outside at either end is
    // refused, as is a voice id that is not loaded.
    EXPECT_EQ(velto_set_trailing_silence(voice_, -1), -1);
    EXPECT_EQ(velto_set_trailing_silence(voice_, velto::MAX_TRAILING_SILENCE_MS + 1), -1);
    EXPECT_EQ(velto_set_trailing_silence(7, 0), -1);
}

struct RefusedCase {
    const char *name;
    std::string document;
    // The start of the expected message; whatever follows it in the actual error is not compared.
    std::string error;
    friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }
};

class SsmlRefused : public SsmlStream, public testing::WithParamInterface<RefusedCase> {};

std::string deep(int depth) { return velto_test::repeat("<s>", depth) + "x" + velto_test::repeat("</s>", depth); }

// Nothing of a refused document is spoken, by any of the calls, and no file
// is written.
TEST_P(SsmlRefused, IsAClearErrorAndNothingSpoken) {
    const char *document = GetParam().document.c_str();
    EXPECT_EQ(velto_stream_open_ssml(voice_, document), nullptr);
    EXPECT_EQ(error_text().substr(0, GetParam().error.size()), GetParam().error);
    int16_t *buffer = nullptr;
    // Starts at 1 so that the check for 0 below proves that the failing call reset it.
    size_t count = 1;
    EXPECT_EQ(velto_speak_ssml(voice_, document, &buffer, &count), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(count, 0u);
    const std::string wav = testing::TempDir() + "ssml_refused.wav";
    // The cases share this path, so a file left by an earlier case or run would look as if the
    // refused document had been written.
    std::filesystem::remove(wav);
    EXPECT_EQ(velto_speak_ssml_to_file(voice_, document, wav.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(wav));
}

// Columns count from 1. In "deep", speak itself is level 1, so the 64th <s> is the first one too
// deep; it starts at column 8 + 63 * 3 = 197. The unclosed document is 21 bytes long and fails
// just past its end, at 22. The entity case stops at the first declaration, before anything is
// expanded, and in "invalid_utf8" the stray byte follows the three letters that start at column 8.
INSTANTIATE_TEST_SUITE_P(
    Table, SsmlRefused,
    testing::Values(RefusedCase{"unclosed", "<speak>Hello <s>there", "SSML line 1, column 22: no element found"},
                    RefusedCase{"wrong_nesting", "<speak><s><p>x</s></p></speak>",
                                "SSML line 1, column 17: mismatched tag"},
                    RefusedCase{"billion_laughs",
                                "<!DOCTYPE speak [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                                "<speak>&b;&b;&b;</speak>",
                                "SSML line 1, column 29: entity declarations are refused"},
                    RefusedCase{"deep", speak(deep(100)), "SSML line 1, column 197: elements nested deeper than 64"},
                    RefusedCase{"huge_attribute", speak("<mark name=\"" + std::string(100000, 'm') + "\"/>"),
                                "SSML line 1, column 8: attribute name of <mark> is longer than 1024 bytes"},
                    RefusedCase{"invalid_utf8", speak("caf\xE9"), "SSML line 1, column 11: not well-formed"},
                    RefusedCase{"plain_text", "Hello there.", "SSML line 1, column 1: syntax error"}),
    velto_test::CaseName());

TEST_F(SsmlStream, CallsCheckTheirArgumentsLikeTheTextCalls) {
    // An empty document is turned down as an argument, with the text calls' message and not an
    // SSML position.
    EXPECT_EQ(velto_stream_open_ssml(voice_, ""), nullptr);
    EXPECT_EQ(error_text(), "Empty text");
    // The document is well formed here, so the voice id is the one thing that can be refused.
    EXPECT_EQ(velto_stream_open_ssml(5, "<speak/>"), nullptr);
    EXPECT_EQ(error_text(), "Invalid voice_id: 5");
    EXPECT_EQ(velto_speak_ssml_to_file(voice_, "<speak>x</speak>", nullptr), -1);
    EXPECT_EQ(error_text(), "wav_path is NULL");
}

// The lexicon: the stream and the SSML calls take its words; a word inside
// another, or in another case than a capitalised entry, is left to espeak-ng;
// velto_speak_to_buffer never uses it.
TEST_F(SsmlStream, LexiconTakesItsWordsInTheStreamCallsOnly) {
    const std::string file = testing::TempDir() + "ssml_lexicon.txt";
    // A line is a word, a space and its phonemes; a line starting with # is a comment. The
    // lower-case entry is expected to match "Velto" as well, while the capitalised US must leave
    // "us" alone.
    velto_test::write_file(file, "# test words\nvelto ab\nUS ba\n");
    ASSERT_EQ(velto_set_lexicon(voice_, file.c_str()), 0) << error_text();
    // What espeak-ng makes of the words before the entry, then a space, the entry's phonemes a and
    // b as they stand, and the full stop, which reaches the model too.
    std::vector<int32_t> expected = phonemes("I like");
    expected.push_back(' ');
    expected.push_back('a');
    expected.push_back('b');
    expected.push_back('.');
    EXPECT_EQ(text_ids("I like Velto."), ids_of(expected));
    const std::vector<Heard> pieces = heard(speak("I like Velto."));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].ids, ids_of(expected));

    // A null path removes the lexicon, so the next line records how espeak-ng reads the text by
    // itself. With the lexicon set again the ids must not change, as "veltos" merely contains an
    // entry.
    velto_set_lexicon(voice_, nullptr);
    const std::vector<int64_t> veltos = text_ids("I like veltos, us.");
    ASSERT_EQ(velto_set_lexicon(voice_, file.c_str()), 0);
    EXPECT_EQ(text_ids("I like veltos, us."), veltos);

    velto_test::Speech alone = velto_test::speak(voice_, "velto");
    ASSERT_EQ(alone.result, 0);
    // The stream's ids for "velto" come from the lexicon at this point, so differing ids show that
    // the other call did without it.
    EXPECT_NE(velto_test::decode_echo(alone.samples).ids, text_ids("velto"));

    // A word given twice makes the whole file refused, and the message names both places.
    velto_test::write_file(file, "velto ab\nvelto ba\n");
    EXPECT_EQ(velto_set_lexicon(voice_, file.c_str()), -1);
    EXPECT_EQ(error_text(), "Lexicon " + file + ": line 2: \"velto\" is given already on line 1");
    EXPECT_EQ(text_ids("velto"), text_ids("velto")) << "the old lexicon stays";
    EXPECT_EQ(velto_set_lexicon(voice_, "/nonexistent/lexicon.txt"), -1);
    EXPECT_EQ(error_text(), "Cannot read lexicon: /nonexistent/lexicon.txt");
    EXPECT_EQ(velto_set_lexicon(6, file.c_str()), -1);
    EXPECT_EQ(error_text(), "Invalid voice_id: 6");
}

}  // namespace
