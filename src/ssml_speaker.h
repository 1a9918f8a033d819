// Speaking an SSML document: the reader's description (ssml/ssml_document.h)
// cut into pieces, each spoken with its voice, language, rate and volume,
// with the pauses that its breaks, sentences and paragraphs ask for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phonemes_ahead.h"
#include "speech_stream.h"
#include "ssml/ssml_document.h"
#include "text_split.h"
#include "velto.h"
#include "word_align.h"

namespace velto {

// The pause before a piece of a document: breaks with a time, not scaled
// by the voice's speed, and the pause of a kind, scaled like the stream's.
struct ssml_gap {
    int fixed_ms = 0;
    pause_kind kind = pause_kind::none;
};

// A piece of a document as planned, before it is phonemized.
struct ssml_piece_plan {
    ssml_item_kind kind = ssml_item_kind::text;  // text, spelled or phonemes
    std::string text;
    size_t style = 0;
    ssml_gap before;
    size_t text_done = 0;
    std::vector<piece_mark> marks;
    std::vector<byte_span> word_spans;  // each word of text (find_text_words) in the document
};

// A piece phonemized and waiting for its turn (outside the class: clang
// cannot default-construct a nested class with member initialisers inside
// std::optional while the enclosing class is incomplete).
struct ssml_prepared_piece {
    std::vector<int32_t> codepoints;
    std::string text;  // the words it says, for its events (none for IPA)
    size_t choice = 0;
    ssml_gap before;
    size_t text_done = 0;
    std::vector<piece_mark> marks;
    std::vector<byte_span> word_spans;  // of text's words in the document
};

class ssml_speaker final : public piece_source {
public:
    // The document as read from document_size bytes; the voice must be
    // loaded. Throws bad_alloc.
    ssml_speaker(int voice_id, const ssml_document &doc, size_t document_size);

    int next(spoken_piece &piece) override;

    size_t text_size() const override { return text_size_; }

    // What each piece is, spoken or not; for tests.
    const std::vector<ssml_piece_plan> &plan() const { return plan_; }

private:
    // Whom a style speaks with: a loaded voice, and the espeak-ng voice
    // that reads its text.
    struct voice_choice {
        int voice_id = 0;
        uint64_t serial = 0;
        std::string espeak_voice;
        std::shared_ptr<const lexicon> words;
        float rate = 1.0f;
        float volume = 1.0f;
    };
    void plan_items(const ssml_document &doc);
    void choose_voices(const ssml_document &doc, int voice_id);
    const voice_slot *slot_of(const voice_choice &choice) const;
    bool phonemize(const ssml_piece_plan &plan, voice_choice &choice, std::vector<int32_t> &out);
    bool take(std::optional<ssml_prepared_piece> &out);
    bool send_ahead();
    size_t gap_samples(const voice_slot &slot, const voice_settings &settings, const ssml_gap &g, float rate) const;
    int next_held(spoken_piece &piece);
    int leading_silence(spoken_piece &piece);

    int voice_id_;
    size_t text_size_;
    std::vector<ssml_piece_plan> plan_;
    std::vector<voice_choice> choices_;      // one per style
    ssml_gap trailing_;                      // breaks after the last piece
    std::vector<piece_mark> leading_marks_;  // before the breaks before the first piece
    std::vector<piece_mark> trailing_marks_;
    size_t next_plan_ = 0;
    ssml_gap carried_;  // of pieces with nothing to say
    std::vector<piece_mark> carried_marks_;
    std::optional<ssml_prepared_piece> current_;
    std::optional<ssml_prepared_piece> following_;
    bool following_known_ = false;
    bool started_ = false;
    bool spoken_ = false;  // the first piece is out: the rest may be asked for ahead
    phonemes_ahead ahead_;
    bool finished_ = false;
    size_t ids_spoken_ = 0;  // by the pieces spoken so far, whichever voice spoke them
    std::vector<int64_t> ids_;
    std::array<bool, MAX_VOICES> held_{};  // the voices next holds for its call
};

}  // namespace velto
