// Speaking text of any length: the pieces of a text, phonemized, fitted and
// spoken one by one with the pause after each.

#include "speech_stream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "capacity.h"
#include "error.h"
#include "log.h"
#include "phonemizer/code_ranges.h"
#include "piece_phonemes.h"
#include "synthesis.h"
#include "utf8.h"
#include "velto.h"
#include "voice_table.h"

namespace velto {

namespace {

// Pauses follow the voice's speed, within reason: a hostile or absurd length
// scale neither removes them nor asks for hours of silence.
constexpr float MIN_PAUSE_SCALE = 0.1f;
constexpr float MAX_PAUSE_SCALE = 10.0f;

// Model ids are framed and padded: a piece fits one synthesis when neither
// its code points nor its ids reach the capacity (reaching it means cut).
bool fits(int num_codepoints, int num_ids) { return num_codepoints < SYMBOL_CAPACITY && num_ids < SYMBOL_CAPACITY; }

// Signs, not letters: punctuation, symbols, emoji, private use, variation
// selectors. A piece of these alone may well give no phonemes.
constexpr code_range NOT_LETTERS[] = {{0x0080, 0x00BF}, {0x02B0, 0x036F}, {0x2000, 0x2BFF},  {0x3000, 0x303F},
                                      {0xE000, 0xF8FF}, {0xFE00, 0xFE6F}, {0xFF00, 0xFF0F},  {0xFF1A, 0xFF20},
                                      {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF}};

static_assert(ascending(NOT_LETTERS));

// Whether text holds a letter or digit (or bytes that are not UTF-8): what
// should have given phonemes.
bool has_letters(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < text.size();) {
        int32_t cp = 0;
        const int length = decode_utf8_strict(bytes + at, text.size() - at, &cp);
        if (length == 0) {
            return true;
        }
        at += static_cast<size_t>(length);
        if (cp < 0x80 ? std::isalnum(cp) != 0 : !in_ranges(NOT_LETTERS, cp)) {
            return true;
        }
    }
    return false;
}

}  // namespace

piece_speaker::piece_speaker(int voice_id, const voice_slot &slot, const char *text)
    : voice_id_(voice_id),
      voice_serial_(slot.serial),
      text_size_(std::strlen(text)),
      pieces_(split_text(text)),
      lexicon_(read_settings(slot).words),
      ids_(SYMBOL_CAPACITY) {}

size_t pause_samples(const voice_slot &slot, const voice_settings &settings, pause_kind pause, float rate) {
    float scale = effective_length_scale(slot, settings) / rate;
    scale = std::isfinite(scale) && scale > 0.0f ? std::clamp(scale, MIN_PAUSE_SCALE, MAX_PAUSE_SCALE) : 1.0f;
    const double sample_rate = std::max(slot.config.sample_rate, 0);
    return static_cast<size_t>(std::lround(pause_milliseconds(pause) * sample_rate / 1000.0 * scale));
}

// Phonemizes a piece into codepoints_, with the lexicon's words and its
// closing punctuation when the voice knows it. count receives the number of
// code points (0: nothing to say).
bool piece_speaker::phonemize_piece(const voice_slot &slot, const text_piece &piece, int &count) {
    codepoints_.clear();
    if (!phonemize_words(slot.config.espeak_voice, piece.text, lexicon_.get(), codepoints_, &ahead_)) {
        return false;
    }
    append_closing_punctuation(slot, piece.text, codepoints_);
    count = static_cast<int>(codepoints_.size());
    return true;
}

// Once the first piece is spoken (its audio must not wait), the pieces from
// the next one on are phonemized in batches. A piece whose batch failed on
// it, and the halves of a long piece, go their own round trips. False when
// the stream was cancelled during the wait.
bool piece_speaker::send_ahead(const voice_slot &slot) {
    if (!spoken_) {
        return true;
    }
    return ahead_.ask_when_missing(slot.config.espeak_voice, SYMBOL_CAPACITY,
                                   [&](size_t k, std::vector<std::string> &texts) {
                                       if (next_piece_ + k >= pieces_.size()) {
                                           return false;
                                       }
                                       add_phonemizer_texts(pieces_[next_piece_ + k].text, lexicon_.get(), texts);
                                       return true;
                                   });
}

// The next piece that has something to say, phonemized and fitted, into out
// (empty at the end of the text). On failure the piece goes back to be tried
// again.
bool piece_speaker::take_spoken(const voice_slot &slot, std::optional<prepared_piece> &out) {
    out.reset();
    while (!halves_.empty() || next_piece_ < pieces_.size()) {
        text_piece piece;
        if (!halves_.empty()) {
            piece = std::move(halves_.back());
            halves_.pop_back();
        } else {
            if (!send_ahead(slot)) {
                return false;
            }
            piece = pieces_[next_piece_++];
        }
        int count = 0;
        if (!phonemize_piece(slot, piece, count)) {
            halves_.push_back(std::move(piece));
            return false;
        }
        if (take_unspeakable() || (count == 0 && has_letters(piece.text))) {
            skip(piece);
            carried_pause_ = std::max(carried_pause_, piece.pause_before);
            continue;
        }
        taken_up_to_ = std::max(taken_up_to_, piece.source_end);
        if (count == 0) {  // punctuation alone: its pause still counts
            carried_pause_ = std::max(carried_pause_, piece.pause_before);
            continue;
        }
        const int num_ids = phonemes_to_ids(codepoints_.data(), count, &slot.config, ids_.data(), SYMBOL_CAPACITY);
        if (!fits(count, num_ids)) {
            std::vector<text_piece> halves = split_long_piece(piece, piece.text.size() / 2);
            if (halves.size() < 2) {
                set_error("A piece of text is too long to speak: %.40s...", piece.text.c_str());
                halves_.push_back(std::move(piece));
                return false;
            }
            std::move(halves.rbegin(), halves.rend(), std::back_inserter(halves_));
            continue;
        }
        out.emplace();
        out->codepoints = codepoints_;
        out->pause_before = std::max(carried_pause_, piece.pause_before);
        out->text_done = piece.source_end;
        out->text = std::move(piece.text);
        carried_pause_ = pause_kind::none;
        return true;
    }
    return true;
}

// A piece that cannot be spoken is left out with a line, and the stream goes
// on: one bad sentence must not sink the text after it.
void piece_speaker::skip(const text_piece &piece) {
    const size_t end = std::max(taken_up_to_, piece.source_end);
    const text_range range{taken_up_to_, end - taken_up_to_};
    taken_up_to_ = end;
    skipped_.push_back(range);
    log_error("Bytes %zu to %zu of the text give no speech and are skipped: \"%.40s\"\n", range.offset,
              range.offset + range.length, piece.text.c_str());
}

int piece_speaker::next(spoken_piece &piece) {
    const voice_lease voice(voice_id_);
    if (!voice || voice->serial != voice_serial_) {
        set_error("Voice %d was unloaded while a stream was speaking with it", voice_id_);
        return -1;
    }
    return next_on(*voice, piece);
}

int piece_speaker::next_on(const voice_slot &slot, spoken_piece &piece) {
    if (!current_ && !finished_) {
        if (!take_spoken(slot, current_)) {
            return -1;
        }
        finished_ = !current_;
    }
    if (finished_) {
        return 0;
    }
    // The piece after this one decides the pause, so it is phonemized first.
    if (!following_known_) {
        if (!take_spoken(slot, following_)) {
            return -1;
        }
        following_known_ = true;
    }
    const std::vector<int32_t> &codepoints = current_->codepoints;
    log_info("[velto] Phonemes: %d codepoints\n", static_cast<int>(codepoints.size()));
    // The settings of the whole piece, its pause included, are read once.
    const voice_settings settings = read_settings(slot);
    const speech_place place{ids_spoken_, !following_};
    if (!synthesize_codepoints(slot, settings, codepoints.data(), static_cast<int>(codepoints.size()), piece.audio,
                               &piece.timing, place)) {
        return -1;
    }
    ids_spoken_ += piece.timing.num_ids;
    piece.pause_samples = following_ ? pause_samples(slot, settings, following_->pause_before) : 0;
    piece.text_done = following_ ? current_->text_done : text_size_;
    piece.text = std::move(current_->text);
    piece.codepoints = std::move(current_->codepoints);
    piece.last = !following_;
    spoken_ = true;
    advance(current_, following_, following_known_, finished_);
    return 1;
}

}  // namespace velto
