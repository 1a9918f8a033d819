// Cuts a text into pieces small enough for one synthesis each: paragraphs,
// then sentences, then clauses, and, for a clause that is still long, words.
// Every word of the text ends up in exactly one piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// What stands between a piece and the one before it.
enum class pause_kind { none, clause, sentence, paragraph };

struct text_piece {
    std::string text;  // whitespace collapsed to single spaces, trimmed
    pause_kind pause_before = pause_kind::none;
    // Bytes of the source text up to the end of this piece (its last byte
    // included), for progress; bookkeeping only, so not part of equality.
    size_t source_end = 0;

    bool operator==(const text_piece &other) const { return text == other.text && pause_before == other.pause_before; }
};

// The silence that stands for each pause when pieces are joined, at a length
// scale of 1. Every clause mark gets well over the 100 ms a listener needs
// to hear a break; espeak-ng itself pauses about 150 to 250 ms there.
constexpr int pause_milliseconds(pause_kind pause) {
    switch (pause) {
        case pause_kind::clause:
            return 200;
        case pause_kind::sentence:
            return 350;
        case pause_kind::paragraph:
            return 750;
        default:
            return 0;
    }
}

// English prose phonemizes to about 1.1 code points per byte and numbers to
// up to about 7.5 (each digit becomes a word); a synthesis holds 4096
// phonemes and, with a pad after each, about 2040 of them as ids. 300 bytes
// keeps prose far below that and even a piece of digits under it; the
// speaker still checks each piece and halves one that would not fit.
constexpr size_t MAX_PIECE_BYTES = 300;

// The most the phonemizer reads of one text.
constexpr size_t MAX_PHONEMIZER_BYTES = 8191;

// The pieces of text, in order; none for a text of only whitespace.
// Paragraphs end at blank lines; single line breaks are spaces. Inside a
// sentence every clause mark followed by a space (, ; : and spaced dashes)
// and every CJK clause mark ends a piece, so that each is heard as a pause.
// max_bytes below 4 is treated as 4, so that any UTF-8 character fits.
std::vector<text_piece> split_text(std::string_view text, size_t max_bytes = MAX_PIECE_BYTES);

// Cuts one piece into parts of at most max_bytes: at the last clause mark
// (, ; : and dashes) in the latter two thirds of the limit, else at the last
// space, else at the last character boundary. The first part keeps the
// piece's pause, the others get pause_kind::clause; the last keeps its
// source_end and the others get one estimated from their place in the piece.
std::vector<text_piece> split_long_piece(const text_piece &piece, size_t max_bytes);

// The punctuation code point that closes a piece ('.' for "Hello there."
// and for a closing "\u3002" as well, ',' for "Hello,"), looking through
// closing quotes and brackets; 0 when it ends in none of , . ? ! ; :.
char32_t closing_punctuation(std::string_view piece_text);

}  // namespace velto
