/*
 * Fetches phonemes for a stream's next texts in batches and hands each answer out once, in the
 * order asked. ask_when_missing gathers texts and passes them to ask, which refills kept_; take
 * then removes answers from its front. Texts should be taken in the order they were asked for,
 * since taking a later one discards those before it.
 */
#include "phonemes_ahead.h"

#include <algorithm>

#include "phonemizer/phonemize.h"

namespace velto {

namespace {

// The texts of the first batch; each asks for twice as many as the one
// before, up to a batch's bound.
constexpr size_t FIRST_BATCH_TEXTS = 4;

}  // namespace

bool phonemes_ahead::ask_when_missing(const char *voice, int room, const coming_texts &coming) {
    std::vector<std::string> texts;
    if (!coming(0, texts) || texts.empty() || holds(voice, texts.front(), room)) {
        return true;
    }
    // The size starts at 0, so the clamp lifts the first batch to 4; the next asks for 8.
    batch_texts_ = std::clamp<size_t>(batch_texts_ * 2, FIRST_BATCH_TEXTS, phonemizer_client::MAX_BATCH_TEXTS);
    // The call in the condition does the appending. A piece may add several texts, so a batch can
    // exceed batch_texts_.
    for (size_t k = 1; texts.size() < batch_texts_ && coming(k, texts); ++k) {
    }
    return ask(voice, texts, room);
}

bool phonemes_ahead::ask(const char *voice, const std::vector<std::string> &texts, int room) {
    // Cleared before the wait, so a cancelled request leaves no old answers behind.
    kept_.clear();
    std::vector<phonemizer_client::batch_reply> replies;
    if (!phonemize_ahead(voice, texts, room, replies)) {
        return false;
    }
    for (size_t i = 0; i < replies.size(); ++i) {
        phonemizer_client::batch_reply &reply = replies[i];
        // A refused voice is the ordinary call's to tell.
        if (reply.result == phonemizer_client::outcome::voice_refused) {
            // With nothing kept for this text, take returns none.
            continue;
        }
        const bool failed = reply.result != phonemizer_client::outcome::ok;
        kept_.push_back({voice, texts[i], room, failed, std::move(reply.codepoints), std::move(reply.failure)});
    }
    return true;
}

bool phonemes_ahead::answer::is_for(const char *voice_name, const std::string &text_asked, int room_asked) const {
    return room == room_asked && text == text_asked && voice == voice_name;
}

bool phonemes_ahead::holds(const char *voice, const std::string &text, int room) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](const answer &a) { return a.is_for(voice, text, room); });
}

std::optional<int> phonemes_ahead::take(const char *voice, const std::string &text, int32_t *out, int room) {
    const auto found =
        std::find_if(kept_.begin(), kept_.end(), [&](const answer &a) { return a.is_for(voice, text, room); });
    if (found == kept_.end()) {
        return std::nullopt;
    }
    // Moved out first because the erase destroys the element; a match at index 2 removes entries 0
    // to 2.
    const answer a = std::move(*found);
    kept_.erase(kept_.begin(), found + 1);
    if (a.failed) {
        return phonemize_text_again(voice, text.c_str(), a.failure.c_str(), out, room);
    }
    // No bound is checked here: out must have space for all the code points of the answer.
    std::copy(a.codepoints.begin(), a.codepoints.end(), out);
    return static_cast<int>(a.codepoints.size());
}

}  // namespace velto
