// Speaking text of any length: the pieces of a text spoken one by one with
// the pause after each. velto_stream_* (stream_api.cpp) put them together
// with the one gain that all pieces of a stream share (sample_gain.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phonemes_ahead.h"
#include "synthesis.h"
#include "text_split.h"
#include "word_timings.h"

namespace velto {

struct voice_slot;  // in voice_table.h
struct voice_settings;
class lexicon;  // in ssml/lexicon.h

// One piece of a text as the model spoke it, before the gain, with what its
// events are made of.
struct spoken_piece {
    std::vector<float> audio;
    size_t pause_samples = 0;  // the silence after it; 0 after the last piece but what SSML asks
    size_t text_done = 0;      // bytes of the text spoken with this piece
    float volume = 1.0f;       // gain on top of the stream's
    bool last = false;         // the last piece: it fades out, and the stream's trailing silence follows
    std::string text;          // the words it says (empty for silence alone)
    std::vector<int32_t> codepoints;
    piece_timing timing;
    std::vector<piece_mark> marks;  // SSML's, before its words or after its audio
    // Where its words (find_text_words(text)) stand in the stream's text,
    // when the speaker knows (SSML, whose text is not the document's);
    // otherwise they are looked for in the text.
    std::vector<byte_span> word_spans;
    bool spans_known = false;
};

// Bytes of a stream's text (or document).
struct text_range {
    size_t offset = 0;
    size_t length = 0;
};

// What a stream speaks: the pieces of a text, or of an SSML document.
class piece_source {
public:
    virtual ~piece_source() = default;

    // 1 with piece filled, 0 when the text is finished, -1 with the error
    // recorded. A failure consumes nothing: the next call tries again from
    // the same piece. Holds the voices it speaks with for the call; a voice
    // unloaded, or loaded anew into its slot, fails.
    virtual int next(spoken_piece &piece) = 0;

    // Bytes of the text (or document) in all.
    virtual size_t text_size() const = 0;

    // The pieces left out so far, in order: each ended every phonemizer
    // helper it was given to, or had letters that gave no phonemes.
    virtual const std::vector<text_range> &skipped() const { return none_skipped_; }

private:
    std::vector<text_range> none_skipped_;
};

// The samples of a pause between pieces: its length at a length scale of 1
// times the voice's length scale (as settings have it) over the rate (an
// SSML rate; 1 for plain text), within reason.
size_t pause_samples(const voice_slot &slot, const voice_settings &settings, pause_kind pause, float rate = 1.0f);

// After a piece is spoken: the one after it, phonemized first since it
// decided the pause, is the next to speak (none: the text is finished).
template <class prepared>
void advance(std::optional<prepared> &current, std::optional<prepared> &following, bool &following_known,
             bool &finished) {
    current.swap(following);
    following.reset();
    following_known = false;
    finished = !current;
}

// A piece phonemized and waiting for its turn. Declared outside
// piece_speaker: clang cannot default-construct a nested class with member
// initialisers inside std::optional while the enclosing class is incomplete.
struct prepared_piece {
    std::vector<int32_t> codepoints;
    pause_kind pause_before = pause_kind::none;
    size_t text_done = 0;
    std::string text;
};

// The pieces of one text, phonemized once each and spoken with one voice.
// A piece that does not fit one synthesis is halved until it does; a piece
// with nothing to say is skipped and its pause carried to the next, and one
// that cannot be spoken (it ends every helper, or its letters give no
// phonemes) is skipped with a line and kept in skipped(); the
// closing punctuation of a piece is appended to its phonemes when the
// voice's map has an id for it, so the model hears how the phrase ends. The
// voice's lexicon, as it was when the stream opened, takes the words it
// knows. Once the first piece is spoken, the pieces after it are phonemized
// ahead in batches.
class piece_speaker final : public piece_source {
public:
    // Splits text at once, for the voice loaded into slot (voice_id). Throws
    // bad_alloc.
    piece_speaker(int voice_id, const voice_slot &slot, const char *text);

    int next(spoken_piece &piece) override;

    size_t text_size() const override { return text_size_; }
    const std::vector<text_range> &skipped() const override { return skipped_; }

private:
    int next_on(const voice_slot &slot, spoken_piece &piece);
    void skip(const text_piece &piece);
    bool take_spoken(const voice_slot &slot, std::optional<prepared_piece> &out);
    bool phonemize_piece(const voice_slot &slot, const text_piece &piece, int &count);
    bool send_ahead(const voice_slot &slot);

    int voice_id_;
    uint64_t voice_serial_;  // tells a voice loaded into the same slot later from this one
    size_t text_size_;
    std::vector<text_piece> pieces_;
    std::shared_ptr<const lexicon> lexicon_;
    size_t next_piece_ = 0;
    std::vector<text_piece> halves_;  // halved pieces still to speak, the next one last
    pause_kind carried_pause_ = pause_kind::none;
    std::optional<prepared_piece> current_;
    std::optional<prepared_piece> following_;
    bool following_known_ = false;
    bool finished_ = false;
    std::vector<int32_t> codepoints_;
    std::vector<int64_t> ids_;
    size_t taken_up_to_ = 0;  // bytes of the text up to the end of the last piece taken
    size_t ids_spoken_ = 0;   // by the pieces spoken so far
    std::vector<text_range> skipped_;
    phonemes_ahead ahead_;
    bool spoken_ = false;  // the first piece is out: the rest may be asked for ahead
};

}  // namespace velto
