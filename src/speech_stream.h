// Speaking text of any length: the pieces of a text spoken one by one with
// the pause after each, and the one gain that all pieces of a stream share.
// velto_stream_* in speech_stream.cpp put the two together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_split.h"

namespace velto {

struct voice_slot;  // in voice_table.h

// Where a stream puts the loudest sample of its first audible piece: -3 dBFS,
// so that resampling, whose overshoot near sharp peaks stays within about
// 2 dB for speech, does not clip.
constexpr float STREAM_PEAK = 23197.0f;  // 32767 * 10^(-3/20)
// Above -1 dBFS a louder later piece is bent smoothly toward full scale
// instead of clipping; below it every sample is the model's times the gain.
constexpr float STREAM_KNEE = 29204.0f;  // 32767 * 10^(-1/20)
// Model output quieter than this is near-silence: it does not fix the gain.
constexpr float STREAM_PEAK_FLOOR = 0.01f;

// One gain for every piece of a stream, so that sentences do not jump in
// level: the first piece whose peak is above the floor fixes it so that the
// peak sits at STREAM_PEAK; pieces before that are scaled as if their peak
// were the floor. NaN and infinite samples become 0 and count for no peak.
class stream_gain {
public:
    // Appends count model samples, scaled, limited and rounded, to out.
    void apply(const float *audio, size_t count, std::vector<int16_t> &out);

    // The gain in force: 0 until a piece fixed it.
    float gain() const { return fixed_ ? gain_ : 0.0f; }

private:
    float gain_ = 0.0f;
    bool fixed_ = false;
};

// One piece of a text as the model spoke it, before the gain.
struct spoken_piece {
    std::vector<float> audio;
    size_t pause_samples = 0;  // the silence after it; 0 after the last piece
    size_t text_done = 0;      // bytes of the text spoken with this piece
};

// A piece phonemized and waiting for its turn. Declared outside
// piece_speaker: clang cannot default-construct a nested class with member
// initialisers inside std::optional while the enclosing class is incomplete.
struct prepared_piece {
    std::vector<int32_t> codepoints;
    pause_kind pause_before = pause_kind::none;
    size_t text_done = 0;
};

// The pieces of one text, phonemized once each and spoken with one voice.
// A piece that does not fit one synthesis is halved until it does; a piece
// with nothing to say is skipped and its pause carried to the next; the
// closing punctuation of a piece is appended to its phonemes when the
// voice's map has an id for it, so the model hears how the phrase ends.
class piece_speaker {
public:
    // Splits text at once; the voice must be loaded. Throws bad_alloc.
    piece_speaker(int voice_id, const char *text);

    // 1 with piece filled, 0 when the text is finished, -1 with the error
    // recorded. A failure consumes nothing: the next call tries again from
    // the same piece.
    int next(spoken_piece &piece);

    size_t text_size() const { return text_size_; }

private:
    const voice_slot *current_slot() const;
    bool take_spoken(const voice_slot &slot, std::optional<prepared_piece> &out);
    bool phonemize_piece(const voice_slot &slot, const text_piece &piece, int &count);
    size_t pause_samples(const voice_slot &slot, pause_kind pause) const;

    int voice_id_;
    uint64_t voice_serial_;  // tells a voice loaded into the same slot later from this one
    size_t text_size_;
    std::vector<text_piece> pieces_;
    size_t next_piece_ = 0;
    std::vector<text_piece> halves_;  // halved pieces still to speak, the next one last
    pause_kind carried_pause_ = pause_kind::none;
    std::optional<prepared_piece> current_;
    std::optional<prepared_piece> following_;
    bool following_known_ = false;
    bool finished_ = false;
    std::vector<int32_t> codepoints_;
    std::vector<int64_t> ids_;
};

}  // namespace velto
