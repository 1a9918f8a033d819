// A pronunciation lexicon: words and the IPA to say them with, read from a
// file of one entry per line, and the text around them.
//
// The file is UTF-8 text. Each line is a word, white space (spaces or tabs),
// and its IPA to the end of the line; blank lines and lines whose first
// character other than white space is '#' are skipped:
//
//     # brands
//     velto     ˈvɛltoʊ
//     Nginx     ˈɛndʒɪnˈɛks
//
// Matching, the same for the words of the file and of the text: a word is a
// run of characters between white space, with the punctuation that closes or
// opens a sentence or clause taken off its ends (. , ; : ! ? … quotes and
// brackets), so "velto," and "(velto)" are velto while "velto's", "velto-ish"
// and "C++" are words of their own. A word written in lower case matches it
// in any case (velto, Velto, VELTO); a word written with a capital matches
// only as written (an entry US leaves "us" alone), and is tried first.
// Lower case is folded for Latin, Greek and Cyrillic letters. A word is never
// matched inside another: "veltos" is not velto.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velto {

// Bounds of a file: a word and one word's IPA are short; a lexicon of names
// for one voice, with room to spare, fits in the rest.
constexpr size_t MAX_LEXICON_BYTES = 8u << 20;
constexpr size_t MAX_LEXICON_WORD_BYTES = 256;
constexpr size_t MAX_LEXICON_IPA_BYTES = 1024;

class lexicon {
public:
    // Reads the text of a lexicon file. On failure returns false with error
    // set ("line N: ...") and leaves the lexicon as it was.
    bool read(std::string_view text, std::string &error);

    // Reads a lexicon file; on failure error says why ("Cannot read
    // lexicon: PATH", "Lexicon PATH: line N: ...").
    bool read_file(const char *path, std::string &error);

    // The IPA of a word of the text (its punctuation already taken off), or
    // null.
    const std::string *find(std::string_view word) const;

    bool empty() const { return exact_.empty() && any_case_.empty(); }
    size_t size() const { return exact_.size() + any_case_.size(); }

private:
    std::unordered_map<std::string, std::string> exact_;     // words with a capital
    std::unordered_map<std::string, std::string> any_case_;  // lower-case words
};

// A stretch of a text: text for espeak-ng, or IPA from the lexicon for the
// word at [begin, end).
struct lexicon_segment {
    bool ipa = false;
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};

// text cut at the words the lexicon knows, in order; text it knows none of
// comes back as one segment.
std::vector<lexicon_segment> apply_lexicon(const lexicon &words, std::string_view text);

}  // namespace velto
