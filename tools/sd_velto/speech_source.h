// The one place that speaks through velto's stream: a message's text piece
// by piece, each piece with the marks that fall in it placed at a sample.
//
// A message's SSML is spoken by velto's own reader when its text is the
// document's as written, and its marks stand where the reader's mark events
// place them. A document the reader refuses (or a text the spelling or
// punctuation mode rewrote) is spoken as the text read from it, so nothing is
// dropped; a mark of that text stands before the first word at or after it,
// as the stream's word timings place the word (exact for a voice with
// durations, such as the bundled one, estimated otherwise). A cancel
// interrupts the piece in the making.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "message_text.h"

struct velto_stream;

namespace sd_velto {

struct placed_mark {
    std::string name;
    size_t sample = 0;  // of the piece: the mark stands before this sample
};

struct speech_piece {
    std::span<const int16_t> samples;  // valid until the next call on the source
    std::vector<placed_mark> marks;    // in order of sample
};

class speech_source {
public:
    // A source over text spoken with velto voice voice_id; the text may be
    // empty (a message of marks only). Returns nullptr with *error set.
    static std::unique_ptr<speech_source> open(int voice_id, message_text message, std::string *error);
    ~speech_source();
    speech_source(const speech_source &) = delete;
    speech_source &operator=(const speech_source &) = delete;

    // 1 with the next piece, 0 once all is said (or cancelled), -1 with
    // *error set.
    int next(speech_piece *piece, std::string *error);

    // From any thread: a next() running returns promptly, and it and every
    // later one return 0.
    void cancel();

private:
    speech_source(velto_stream *stream, message_text message, bool in_document);
    // The marks velto's reader placed in the piece just made.
    void take_mark_events(speech_piece *piece) const;
    // A sample of the stream's audio (plus num_samples) as a sample of the
    // piece just made, held to its count.
    size_t sample_in_piece(uint64_t first_sample, uint64_t num_samples, size_t count) const;
    void place_marks(speech_piece *piece, size_t done_before, size_t done_after, bool last);
    // The sample of the piece a mark at offset stands at: before the first
    // word at or after it, else after the piece's last word, else (a piece
    // without words) by its share of the piece's bytes.
    size_t mark_sample(size_t offset, size_t done_before, size_t done_after, size_t count) const;

    velto_stream *stream_;
    message_text message_;
    bool in_document_;  // velto reads the document: its events carry the marks
    size_t next_mark_ = 0;
    size_t text_done_ = 0;
    uint64_t samples_before_ = 0;  // of the pieces before, for the events' places
    bool finished_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace sd_velto
