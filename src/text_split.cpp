#include "text_split.h"

#include <algorithm>
#include <array>
#include <span>

namespace velto {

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

// The parts of s, trimmed, none over max_bytes: views into s.
std::vector<std::string_view> split_long_view(std::string_view s, size_t max_bytes) {
    max_bytes = std::max<size_t>(max_bytes, 4);
    std::vector<std::string_view> parts;
    std::string_view rest = trim(s);
    while (rest.size() > max_bytes) {
        size_t cut = find_cut(rest, max_bytes);
        std::string_view part = trim(rest.substr(0, cut));
        if (!part.empty()) {
            parts.push_back(part);
        }
        rest = trim(rest.substr(cut));
    }
    if (!rest.empty()) {
        parts.push_back(rest);
    }
    return parts;
}

// Whether a clause ends just before byte k of a sentence: after a clause
// mark that a space follows, or after a CJK clause mark, which needs none.
bool ends_clause(std::string_view s, size_t k) {
    if (s[k] == ' ' && (ends_with_any(s, k, SPACED_CLAUSE_MARKS) || ends_with_any(s, k, DASHES))) {
        return true;
    }
    return ends_with_any(s, k, UNSPACED_CLAUSE_MARKS);
}

// The clauses of one sentence, trimmed: views into it.
std::vector<std::string_view> split_clauses(std::string_view sentence) {
    std::vector<std::string_view> clauses;
    size_t start = 0;
    for (size_t k = 1; k < sentence.size(); ++k) {
        if (ends_clause(sentence, k)) {
            clauses.push_back(trim(sentence.substr(start, k - start)));
            start = k;
        }
    }
    clauses.push_back(trim(sentence.substr(start)));
    return clauses;
}

// Collapses whitespace into single spaces while remembering where each byte
// of the result came from in the source text.
class collapsed_paragraph {
public:
    void add_line(std::string_view line, size_t line_offset) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (!is_space(line[i])) {
                append(line[i], line_offset + i);
            } else if (!text_.empty() && text_.back() != ' ') {
                append(' ', line_offset + i);
            }
        }
        if (!text_.empty() && text_.back() != ' ') {
            append(' ', line_offset + line.size());
        }
    }

    std::string_view text() const { return text_; }
    bool empty() const { return text_.empty(); }

    // The source offset just past a view of text()'s last byte.
    size_t source_end(std::string_view part) const {
        const auto last = static_cast<size_t>(part.data() - text_.data()) + part.size() - 1;
        return origin_[last] + 1;
    }

    void clear() {
        text_.clear();
        origin_.clear();
    }

private:
    void append(char c, size_t offset) {
        text_ += c;
        origin_.push_back(offset);
    }

    std::string text_;
    std::vector<size_t> origin_;
};

void add_sentence(std::vector<text_piece> &pieces, const collapsed_paragraph &paragraph, std::string_view sentence,
                  pause_kind pause, size_t max_bytes) {
    for (std::string_view clause : split_clauses(trim(sentence))) {
        for (std::string_view part : split_long_view(clause, max_bytes)) {
            pieces.push_back(text_piece{std::string(part), pause, paragraph.source_end(part)});
            pause = pause_kind::clause;
        }
    }
}

// Marks that may close a piece, and the punctuation code point each one is
// told to the model as.
struct closing_mark {
    std::string_view text;
    char32_t punctuation;
};
constexpr std::array<closing_mark, 16> CLOSING_MARKS{{{",", ','},
                                                      {".", '.'},
                                                      {"?", '?'},
                                                      {"!", '!'},
                                                      {";", ';'},
                                                      {":", ':'},
                                                      {"\u2026", '.'},
                                                      {"\u203d", '?'},
                                                      {"\u3002", '.'},
                                                      {"\uff01", '!'},
                                                      {"\uff1f", '?'},
                                                      {"\uff0c", ','},
                                                      {"\u3001", ','},
                                                      {"\uff1b", ';'},
                                                      {"\uff1a", ':'},
                                                      {"\uff0e", '.'}}};

}  // namespace

std::vector<text_piece> split_long_piece(const text_piece &piece, size_t max_bytes) {
    std::vector<text_piece> parts;
    pause_kind pause = piece.pause_before;
    for (std::string_view part : split_long_view(piece.text, max_bytes)) {
        // The source may hold more whitespace than the piece: counted back
        // from the piece's end, an estimate that never passes it.
        const size_t after = piece.text.size() - static_cast<size_t>(part.data() - piece.text.data()) - part.size();
        const size_t end = piece.source_end > after ? piece.source_end - after : 0;
        parts.push_back(text_piece{std::string(part), pause, end});
        pause = pause_kind::clause;
    }
    return parts;
}

std::vector<text_piece> split_text(std::string_view text, size_t max_bytes) {
    std::vector<text_piece> pieces;
    collapsed_paragraph paragraph;
    auto flush_paragraph = [&] {
        bool first = true;
        for (std::string_view sentence : split_sentences(paragraph.text())) {
            pause_kind pause = pieces.empty() ? pause_kind::none : first ? pause_kind::paragraph : pause_kind::sentence;
            size_t before = pieces.size();
            add_sentence(pieces, paragraph, sentence, pause, max_bytes);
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
            paragraph.add_line(line, pos);
        }
        pos = eol + 1;
    }
    flush_paragraph();
    return pieces;
}

char32_t closing_punctuation(std::string_view piece_text) {
    std::string_view s = trim(piece_text);
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (std::string_view closer : CLOSERS) {
            if (s.size() > closer.size() && s.ends_with(closer)) {
                s.remove_suffix(closer.size());
                stripped = true;
            }
        }
    }
    for (const closing_mark &mark : CLOSING_MARKS) {
        if (s.ends_with(mark.text)) {
            return mark.punctuation;
        }
    }
    return 0;
}

}  // namespace velto
