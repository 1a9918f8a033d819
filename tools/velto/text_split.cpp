#include "text_split.h"

#include <algorithm>
#include <array>
#include <span>

namespace velto_cli {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_blank(std::string_view line) { return std::all_of(line.begin(), line.end(), is_space); }

bool starts_with_any(std::string_view s, size_t at, std::span<const std::string_view> marks, size_t &length) {
    for (std::string_view m : marks) {
        if (s.substr(at).starts_with(m)) {
            length = m.size();
            return true;
        }
    }
    return false;
}

bool ends_with_any(std::string_view s, size_t end, std::span<const std::string_view> marks) {
    return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return s.substr(0, end).ends_with(m); });
}

// Sentence ends that want a space after them, and those of scripts that
// write none.
constexpr std::array<std::string_view, 5> SPACED_ENDS{".", "!", "?", "\u2026", "\u203d"};
constexpr std::array<std::string_view, 3> UNSPACED_ENDS{"\u3002", "\uff01", "\uff1f"};
// What may close a sentence after its end mark: quotes and brackets.
constexpr std::array<std::string_view, 10> CLOSERS{"\"",     "'",      ")",      "]",      "}",
                                                   "\u201d", "\u2019", "\u00bb", "\u300d", "\u300f"};
constexpr std::array<std::string_view, 3> SPACED_CLAUSE_MARKS{",", ";", ":"};
constexpr std::array<std::string_view, 3> DASHES{" \u2014", " \u2013", " -"};
constexpr std::array<std::string_view, 4> UNSPACED_CLAUSE_MARKS{"\uff0c", "\u3001", "\uff1b", "\uff1a"};

// Words after which a full stop seldom ends the sentence.
constexpr std::array<std::string_view, 22> ABBREVIATIONS{"Mr",  "Mrs", "Ms",  "Mx",  "Dr",  "Prof",  "Sr",  "Jr",
                                                         "St",  "Mt",  "Rev", "Gen", "Col", "Lt",    "Sgt", "Capt",
                                                         "Gov", "Sen", "Rep", "vs",  "Fig", "approx"};

// "J", "U.S", "e.g": single letters joined by full stops.
bool is_initials(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        bool letter = (word[i] >= 'a' && word[i] <= 'z') || (word[i] >= 'A' && word[i] <= 'Z');
        if (i % 2 == 0 ? !letter : word[i] != '.') {
            return false;
        }
    }
    return word.size() % 2 == 1;
}

// The word that ends just before byte at, without opening punctuation.
std::string_view word_before(std::string_view s, size_t at) {
    size_t start = s.rfind(' ', at == 0 ? 0 : at - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view word = s.substr(start, at - start);
    while (!word.empty() && (word[0] == '(' || word[0] == '"' || word[0] == '\'' || word[0] == '[')) {
        word.remove_prefix(1);
    }
    return word;
}

// Whether the end marks from at to mark_end close the sentence, given what
// follows. A full stop after an abbreviation or initials does not, and no
// mark does when the next word starts in lower case ("e.g. this", "Stop!"
// he said).
bool ends_sentence(std::string_view s, size_t at, size_t mark_end, size_t next) {
    if (next >= s.size()) {
        return true;
    }
    if (s[next] != ' ') {
        return false;
    }
    char following = next + 1 < s.size() ? s[next + 1] : 'A';
    if (following >= 'a' && following <= 'z') {
        return false;
    }
    if (mark_end - at == 1 && s[at] == '.') {
        std::string_view word = word_before(s, at);
        if (is_initials(word) || std::find(ABBREVIATIONS.begin(), ABBREVIATIONS.end(), word) != ABBREVIATIONS.end()) {
            return false;
        }
    }
    return true;
}

// The sentences of one paragraph whose whitespace is already single spaces.
std::vector<std::string_view> split_sentences(std::string_view p) {
    std::vector<std::string_view> sentences;
    size_t start = 0;
    size_t i = 0;
    while (i < p.size()) {
        size_t length = 0;
        bool spaced = starts_with_any(p, i, SPACED_ENDS, length);
        bool unspaced = !spaced && starts_with_any(p, i, UNSPACED_ENDS, length);
        if (!spaced && !unspaced) {
            ++i;
            continue;
        }
        size_t mark_end = i + length;
        while (starts_with_any(p, mark_end, SPACED_ENDS, length) ||
               starts_with_any(p, mark_end, UNSPACED_ENDS, length)) {
            mark_end += length;
        }
        size_t next = mark_end;
        while (starts_with_any(p, next, CLOSERS, length)) {
            next += length;
        }
        if (unspaced || ends_sentence(p, i, mark_end, next)) {
            sentences.push_back(p.substr(start, next - start));
            start = next < p.size() && p[next] == ' ' ? next + 1 : next;
        }
        i = next;
    }
    if (start < p.size()) {
        sentences.push_back(p.substr(start));
    }
    return sentences;
}

// Where to end the first part of s, which is longer than max_bytes: a byte
// index from 1 to max_bytes.
size_t find_cut(std::string_view s, size_t max_bytes) {
    for (size_t k = max_bytes; k >= max_bytes / 3 && k > 0; --k) {
        bool spaced_clause = s[k] == ' ' && (ends_with_any(s, k, SPACED_CLAUSE_MARKS) || ends_with_any(s, k, DASHES));
        if (spaced_clause || ends_with_any(s, k, UNSPACED_CLAUSE_MARKS)) {
            return k;
        }
    }
    for (size_t k = max_bytes; k > 0; --k) {
        if (s[k] == ' ') {
            return k;
        }
    }
    for (size_t k = max_bytes; k > 0; --k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) {
            return k;
        }
    }
    return max_bytes;  // not UTF-8: a run of continuation bytes
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

void add_sentence(std::vector<Piece> &pieces, std::string_view sentence, Pause pause, size_t max_bytes) {
    Piece piece{std::string(trim(sentence)), pause};
    if (piece.text.empty()) {
        return;
    }
    for (Piece &part : split_long_piece(piece, max_bytes)) {
        pieces.push_back(std::move(part));
    }
}

}  // namespace

std::vector<Piece> split_long_piece(const Piece &piece, size_t max_bytes) {
    max_bytes = std::max<size_t>(max_bytes, 4);
    std::vector<Piece> parts;
    std::string_view rest = trim(piece.text);
    Pause pause = piece.pause_before;
    while (rest.size() > max_bytes) {
        size_t cut = find_cut(rest, max_bytes);
        std::string_view part = trim(rest.substr(0, cut));
        if (!part.empty()) {
            parts.push_back(Piece{std::string(part), pause});
            pause = Pause::clause;
        }
        rest = trim(rest.substr(cut));
    }
    if (!rest.empty()) {
        parts.push_back(Piece{std::string(rest), pause});
    }
    return parts;
}

std::vector<Piece> split_text(std::string_view text, size_t max_bytes) {
    std::vector<Piece> pieces;
    std::string paragraph;
    auto flush_paragraph = [&] {
        bool first = true;
        for (std::string_view sentence : split_sentences(paragraph)) {
            Pause pause = pieces.empty() ? Pause::none : first ? Pause::paragraph : Pause::sentence;
            size_t before = pieces.size();
            add_sentence(pieces, sentence, pause, max_bytes);
            first = first && pieces.size() == before;
        }
        paragraph.clear();
    };
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) {
            eol = text.size();
        }
        std::string_view line = text.substr(pos, eol - pos);
        if (is_blank(line)) {
            flush_paragraph();
        } else {
            for (char c : line) {
                if (!is_space(c)) {
                    paragraph += c;
                } else if (!paragraph.empty() && paragraph.back() != ' ') {
                    paragraph += ' ';
                }
            }
            if (!paragraph.empty() && paragraph.back() != ' ') {
                paragraph += ' ';
            }
        }
        pos = eol + 1;
    }
    flush_paragraph();
    return pieces;
}

}  // namespace velto_cli
