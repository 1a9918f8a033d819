// The phoneme code points of one piece of a stream: espeak-ng's for its
// text, the lexicon's IPA for the words it knows, each character on its own
// for spelled text, and IPA as given. Shared by the text and SSML streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class lexicon;
class phonemes_ahead;
struct voice_slot;

// Appends the phonemes of text, read by espeak-ng voice espeak_voice, to
// out; the words that words (may be null) knows are its IPA instead. False
// with the error recorded when the phonemizer fails. A part of the text
// that ended every phonemizer helper it was given to adds nothing, and is
// told by take_unspeakable. Answers kept in ahead (may be null) for its
// texts are taken first.
bool phonemize_words(const char *espeak_voice, std::string_view text, const lexicon *words, std::vector<int32_t> &out,
                     phonemes_ahead *ahead = nullptr);

// Appends the texts phonemize_words would ask the phonemizer for, in order.
void add_phonemizer_texts(std::string_view text, const lexicon *words, std::vector<std::string> &texts);

// Whether a part of the text of this thread's last phonemize_words or
// phonemize_spelled was left out as unspeakable; clears the answer.
bool take_unspeakable();

// Appends the phonemes of text's characters, each read on its own (so that
// "A" is the letter, not the article), one word each; unspeakable ones as
// phonemize_words has them.
bool phonemize_spelled(const char *espeak_voice, std::string_view text, std::vector<int32_t> &out);

// Appends IPA as its code points, decoded as the phoneme map's keys are.
void append_ipa(std::string_view ipa, std::vector<int32_t> &out);

// Appends the piece's closing punctuation (closing_punctuation) when the
// voice's map has an id for it, so that the model hears how the phrase ends.
void append_closing_punctuation(const voice_slot &slot, std::string_view piece_text, std::vector<int32_t> &out);

}  // namespace velto
