// The events of one spoken piece: where each of its words, and, when the
// model timed its ids, each of its phonemes, lies in the stream's audio.
//
// A piece's ids are timed either exactly, from the model's durations output
// (each id's frames; a frame is the audio's length over the sum of the
// frames), or by spreading the piece's audio evenly over its ids. A word
// lasts from the first id of its phonemes to the first id after them; words
// that espeak-ng merged into one phoneme word share it by their expected
// lengths (word_align.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto.h"
#include "word_align.h"

namespace velto {

// Each id's start in the piece's audio, and the audio's end after the last:
// num_ids + 1 sample positions. Exact from durations when they are usable
// (one finite value of 0 or more per id, adding up to more than 0); empty
// when they are not.
std::vector<uint64_t> exact_id_times(std::span<const double> durations, size_t num_ids, size_t num_samples);

// The same, the audio spread evenly over the ids.
std::vector<uint64_t> estimated_id_times(size_t num_ids, size_t num_samples);

// Finds each word of a piece (offsets in piece_text) in the stream's text,
// from cursor on, and moves cursor past the last one found. The piece's text
// is the stream's with whitespace collapsed, so each word is found as it is;
// one that is not (it never should be) is put at the cursor.
std::vector<byte_span> locate_words(std::string_view stream_text, size_t &cursor, std::string_view piece_text,
                                    std::span<const byte_span> words);

// A named mark a piece carries (SSML's <mark>): at the first sample of the
// word it stands before, at the end of the piece's speech when no word of
// the piece follows it, or after its audio and the silence after it (the
// end of a document).
struct piece_mark {
    std::string name;
    size_t offset = 0;  // in the stream's text
    // The word it stands before (find_text_words(text) order); a piece with
    // no words has its marks at its start, and MARK_AT_END (or any word past
    // the last) is the end of its speech.
    size_t word = 0;
    bool after = false;
};

constexpr size_t MARK_AT_END = static_cast<size_t>(-1);

// What a piece's events are made of.
struct piece_layout {
    std::string_view text;                   // the piece's text
    std::span<const byte_span> words;        // find_text_words(text)
    std::span<const byte_span> word_spans;   // each word's place in the stream's text
    std::span<const int32_t> codepoints;     // the phonemes the model was given
    std::span<const int32_t> id_starts;      // the first id of each code point, then the end symbol's
    std::span<const uint64_t> id_times;      // exact_id_times or estimated_id_times
    uint64_t first_sample = 0;               // the piece's first sample in the stream's audio
    bool exact = false;                      // whether id_times came from the model
    std::span<const piece_mark> marks = {};  // among its words, or after its audio
    uint64_t num_samples = 0;                // the piece's audio, where its speech ends
    uint64_t pause_samples = 0;              // the silence after it, before the marks after it
};

// The events of the piece handed out last. The names of phoneme events live
// here too, so the events stay valid as long as this holds them.
class piece_events {
public:
    // Replaces the events with the piece's: its words, and with exact
    // timings its phonemes, in order of first sample.
    void build(const piece_layout &piece);

    void clear();

    std::span<const velto_event> events() const { return events_; }

private:
    void add_group(const piece_layout &piece, const word_group &group, std::span<const byte_span> phoneme_words,
                   uint64_t &time);
    void add_mark(const piece_mark &mark, uint64_t sample);
    void add_marks_before(const piece_layout &piece, size_t word, uint64_t sample);

    size_t next_mark_ = 0;  // while building: the first of the piece's marks not yet added

    std::vector<velto_event> events_;
    std::vector<size_t> name_at_;  // per event: its name's offset in names_, or SIZE_MAX
    std::string names_;
};

}  // namespace velto
