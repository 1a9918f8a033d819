// Which words of a piece's text each stretch of its phonemes speaks.
//
// espeak-ng hands back a clause's phonemes with a space between phoneme
// words and nothing that says where in the text each came from, and the two
// lists differ: numbers and symbols expand ("1984" is three phoneme words,
// "$3.50" five, in another order), short words merge ("of the" is one), and a
// character it cannot say gives none. So the two lists are matched as a
// whole: a monotone alignment of groups (one text word to several phoneme
// words, several text words to one, or one to one) that makes each group's
// expected length, from its letters, digits and symbols, agree best with the
// phonemes it gets, and its first letter with its first sound. It needs no
// model and only the two lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velto {

// A stretch of bytes of a text: a word, in the piece's text or the stream's.
struct byte_span {
    size_t offset = 0;
    size_t length = 0;

    bool operator==(const byte_span &) const = default;
};

// The words of a piece's text, in order: runs of bytes between whitespace,
// without the punctuation that leads or trails them ("(Hello," is "Hello");
// a run of punctuation alone is no word, a symbol that is spoken ("&", "%")
// is one.
std::vector<byte_span> find_text_words(std::string_view text);

// The phoneme words of a piece: the code point ranges between spaces
// (U+0020), as offset and count into the code points.
std::vector<byte_span> find_phoneme_words(std::span<const int32_t> codepoints);

// How many phoneme code points a text word is expected to have.
double expected_phonemes(std::string_view word);

// Text words [text_first, text_first + text_count) spoken as phoneme words
// [phoneme_first, phoneme_first + phoneme_count). One of the two counts is 1,
// or one of them is 0 (a text word said as nothing, or phonemes with no word
// found for them).
struct word_group {
    size_t text_first = 0;
    size_t text_count = 0;
    size_t phoneme_first = 0;
    size_t phoneme_count = 0;

    bool operator==(const word_group &) const = default;
};

// The groups covering every text word and every phoneme word once, in order:
// text_words of text (find_text_words), phoneme_words of codepoints
// (find_phoneme_words).
std::vector<word_group> align_words(std::string_view text, std::span<const byte_span> text_words,
                                    std::span<const int32_t> codepoints, std::span<const byte_span> phoneme_words);

}  // namespace velto
