// Cuts a text into pieces small enough for one synthesis each: paragraphs,
// then sentences, then, for a sentence that is still long, clauses or words.
// Every word of the text ends up in exactly one piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto_cli {

// What stands between a piece and the one before it.
enum class Pause { none, clause, sentence, paragraph };

struct Piece {
    std::string text;  // whitespace collapsed to single spaces, trimmed
    Pause pause_before = Pause::none;

    bool operator==(const Piece &) const = default;
};

// The silence that stands for each pause when pieces are joined.
constexpr int pause_milliseconds(Pause pause) {
    switch (pause) {
        case Pause::clause:
            return 150;
        case Pause::sentence:
            return 300;
        case Pause::paragraph:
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
// Paragraphs end at blank lines; single line breaks are spaces. max_bytes
// below 4 is treated as 4, so that any UTF-8 character fits.
std::vector<Piece> split_text(std::string_view text, size_t max_bytes = MAX_PIECE_BYTES);

// Cuts one piece into parts of at most max_bytes: at the last clause mark
// (, ; : and dashes) in the latter two thirds of the limit, else at the last
// space, else at the last character boundary. The first part keeps the
// piece's pause, the others get Pause::clause.
std::vector<Piece> split_long_piece(const Piece &piece, size_t max_bytes);

}  // namespace velto_cli
