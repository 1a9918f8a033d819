/*
 * Turns a piece of text into phoneme code points appended to the caller's vector. Text is cut into
 * lexicon segments or single characters; IPA is decoded directly, and the rest goes through
 * phonemize_into, which tries the answers kept ahead before calling the phonemizer. Text that
 * proves unspeakable adds nothing and raises a per-thread flag, which the caller reads with
 * take_unspeakable before its next call on that thread.
 */
#include "piece_phonemes.h"

#include <optional>
#include <string>
#include <utility>

#include "cancel_token.h"
#include "capacity.h"
#include "error.h"
#include "phonemes_ahead.h"
#include "phonemizer/phonemize.h"
#include "ssml/lexicon.h"
#include "text_split.h"
#include "utf8.h"
#include "velto.h"
#include "voice_table.h"

namespace velto {

namespace {

// Words stay apart when their phonemes come from different calls: a space
// before what a call added, unless one stands there already.
void separate_from(std::vector<int32_t> &out, size_t at) {
    // at is the size of out before the call: with 5 code points there and 3 added, the space goes
    // in at index 5. Nothing is inserted when either side is empty.
    if (at > 0 && out.size() > at && out[at - 1] != ' ' && out[at] != ' ') {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), ' ');
    }
}

thread_local bool t_left_out = false;

bool phonemize_into(const char *espeak_voice, const std::string &text, std::vector<int32_t> &out,
                    phonemes_ahead *ahead) {
    const size_t at = out.size();
    // The answer is written straight into the tail of out, so room for the largest one is made
    // first.
    out.resize(at + SYMBOL_CAPACITY);
    std::optional<int> kept;
    if (ahead != nullptr) {
        kept = ahead->take(espeak_voice, text, out.data() + at, SYMBOL_CAPACITY);
    }
    const int count = kept ? *kept : phonemize_text(espeak_voice, text.c_str(), out.data() + at, SYMBOL_CAPACITY);
    // Cuts the unused room off again; after a failure out is back at its old length.
    out.resize(at + static_cast<size_t>(count > 0 ? count : 0));
    if (count < 0 && last_text_unspeakable()) {
        t_left_out = true;  // its lines are written; the caller goes on without it
        return true;
    }
    if (count < 0) {
        const cancel_token *token = current_cancel_token();
        if (token == nullptr || !token->cancelled()) {  // a cancelled stream has no error to tell
            set_error("Phonemization failed for text");
        }
        return false;
    }
    separate_from(out, at);
    return true;
}

// Blank text is not worth a call.
bool asks_phonemizer(const lexicon_segment &segment) {
    return !segment.ipa && segment.text.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

}  // namespace

bool take_unspeakable() { return std::exchange(t_left_out, false); }

bool phonemize_words(const char *espeak_voice, std::string_view text, const lexicon *words, std::vector<int32_t> &out,
                     phonemes_ahead *ahead) {
    // phonemize_into only ever raises the flag, so it is cleared here once, and one segment left
    // out among several is still reported.
    t_left_out = false;
    if (words == nullptr || words->empty()) {
        return phonemize_into(espeak_voice, std::string(text), out, ahead);
    }
    for (const lexicon_segment &segment : apply_lexicon(*words, text)) {
        if (segment.ipa) {
            const size_t at = out.size();
            append_ipa(segment.text, out);
            separate_from(out, at);
        } else if (asks_phonemizer(segment)) {
            // On failure the phonemes of earlier segments stay in out.
            if (!phonemize_into(espeak_voice, segment.text, out, ahead)) {
                return false;
            }
        }
    }
    return true;
}

// Takes the same branches as phonemize_words, so that the texts asked for ahead are the ones it
// later looks up; change the two together.
void add_phonemizer_texts(std::string_view text, const lexicon *words, std::vector<std::string> &texts) {
    if (words == nullptr || words->empty()) {
        texts.emplace_back(text);
        return;
    }
    for (lexicon_segment &segment : apply_lexicon(*words, text)) {
        if (asks_phonemizer(segment)) {
            texts.push_back(std::move(segment.text));
        }
    }
}

bool phonemize_spelled(const char *espeak_voice, std::string_view text, std::vector<int32_t> &out) {
    t_left_out = false;
    for (size_t at = 0; at < text.size();) {
        int32_t cp = 0;
        const int length = decode_utf8(reinterpret_cast<const unsigned char *>(text.data() + at), &cp);
        // Text that cannot be decoded ends the spelling there, and what was read so far still
        // counts as success.
        if (length <= 0) {
            break;
        }
        const std::string character(text.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
        // Whitespace is not read; separate_from puts the space between characters, so "A b" makes
        // two calls.
        if (character.find_first_of(" \t\n\r\v\f") != std::string::npos) {
            continue;
        }
        if (!phonemize_into(espeak_voice, character, out, nullptr)) {
            return false;
        }
    }
    return true;
}

void append_ipa(std::string_view ipa, std::vector<int32_t> &out) {
    const std::string text(ipa);  // decode_utf8 stops at a NUL
    const auto *s = reinterpret_cast<const unsigned char *>(text.c_str());
    int32_t cp = 0;
    for (int length = 0; (length = decode_utf8(s, &cp)) > 0; s += length) {
        out.push_back(cp);
    }
}

void append_closing_punctuation(const voice_slot &slot, std::string_view piece_text, std::vector<int32_t> &out) {
    const char32_t mark = closing_punctuation(piece_text);
    int64_t scratch[MAX_IDS_PER_PHONEME];
    // A piece without phonemes gets no mark. The ids in scratch are discarded, as only their count
    // matters here.
    if (!out.empty() && mark != 0 &&
        lookup_phoneme_ids(&slot.config, static_cast<int32_t>(mark), scratch, MAX_IDS_PER_PHONEME) > 0) {
        out.push_back(static_cast<int32_t>(mark));
    }
}

}  // namespace velto
