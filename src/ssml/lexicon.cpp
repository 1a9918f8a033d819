/*
 * Parses lexicon text into two word maps and cuts a text at the words those maps know. read_file
 * loads the bytes and hands them to read, which fills the maps; apply_lexicon then walks a text
 * run by run and asks find about each. Entries and text both pass through word_core, so both lose
 * the same punctuation. Case folding ties the rest together: an entry that folding changes goes to
 * the map matched as written, any other to the map that find searches with the folded word.
 */
#include "lexicon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "utf8.h"
#include "white_space.h"

namespace velto {

namespace {

// One code point of well-formed UTF-8 at s[at], its length in len; false
// (len 1) for anything else.
bool next_code_point(std::string_view s, size_t at, char32_t &cp, size_t &len) {
    int32_t value = 0;
    const int n = decode_utf8_strict(reinterpret_cast<const unsigned char *>(s.data() + at), s.size() - at, &value);
    len = n > 0 ? static_cast<size_t>(n) : 1;
    cp = static_cast<char32_t>(value);
    return n > 0;
}

// Lower case of Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic
// capitals; every other code point is its own.
char32_t folded(char32_t c) {
    // The capitals of these blocks lie 0x20 below their small letters. 0xD7 is the multiplication
    // sign amid the Latin-1 letters and would turn into the division sign; 0x3A2 is an unassigned
    // gap in Greek.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    // These Cyrillic capitals lie 0x50 below their small letters: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    // The small form of this capital is in Latin-1, so the pairing below would give a wrong
    // letter.
    if (c == 0x178) {
        return 0xFF;
    }
    // Latin Extended-A pairs a capital with the small letter after it: on
    // even code points, except in the two runs where they sit on odd ones.
    const bool odd_run = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // 0x130, the dotted capital I, is left out because its neighbour 0x131 is the dotless small i,
    // not its own lower case. For the pairs, 0x100 becomes 0x101 in an even run and 0x141 becomes
    // 0x142 in an odd one.
    const bool even_run = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
    if ((even_run && c % 2 == 0) || (odd_run && c % 2 == 1)) {
        return c + 1;
    }
    return c;
}

// text in lower case, or false when it is not well-formed UTF-8.
bool lower_case(std::string_view text, std::string &out) {
    out.clear();
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        size_t len = 0;
        if (!next_code_point(text, at, cp, len)) {
            return false;
        }
        append_utf8(out, static_cast<uint32_t>(folded(cp)));
        at += len;
    }
    return true;
}

// A capital is whatever folded changes, so a word in a script it does not cover counts as lower
// case and is still found, since find leaves it unchanged too. Malformed UTF-8 gives false.
bool has_capital(std::string_view word) {
    std::string lower;
    return lower_case(word, lower) && lower != word;
}

// What closes or opens a sentence or clause: taken off a word's ends.
bool is_edge_punctuation(char32_t c) {
    static constexpr std::array<char32_t, 26> MARKS{'.',    ',',    ';',    ':',    '!',    '?',    '"',    '\'',  '(',
                                                    ')',    '[',    ']',    '{',    '}',    0xA1,   0xBF,   0xAB,  0xBB,
                                                    0x2018, 0x2019, 0x201C, 0x201D, 0x201E, 0x2026, 0x3002, 0x3001};
    return std::find(MARKS.begin(), MARKS.end(), c) != MARKS.end();
}

// The word in [begin, end) of text with its edge punctuation taken off.
std::string_view word_core(std::string_view text, size_t &begin, size_t &end) {
    // begin and end are moved in place, so the caller also learns where the core stands in text. A
    // run of punctuation alone ends with begin equal to end and an empty core.
    char32_t cp = 0;
    size_t len = 0;
    while (begin < end && next_code_point(text.substr(0, end), begin, cp, len) && is_edge_punctuation(cp)) {
        begin += len;
    }
    // Going backwards, continuation bytes (10xxxxxx) are stepped over to reach the lead byte: an
    // ellipsis at the end, E2 80 A6, is found two bytes further back and taken off as three. The
    // decoded length must reach exactly to end, so stray bytes stop the trimming.
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!next_code_point(text.substr(0, end), start, cp, len) || start + len != end || !is_edge_punctuation(cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool valid_utf8(std::string_view s) {
    std::string scratch;
    return lower_case(s, scratch);
}

}  // namespace

bool lexicon::read(std::string_view text, std::string &error) {
    if (text.size() > MAX_LEXICON_BYTES) {
        error = "longer than " + std::to_string(MAX_LEXICON_BYTES >> 20) + " MiB";
        return false;
    }
    // Filled aside and moved into the members only once every line has passed, so a failure
    // halfway leaves the old entries in place.
    std::unordered_map<std::string, std::string> exact;
    std::unordered_map<std::string, std::string> any_case;
    std::unordered_map<std::string, size_t> line_of;
    size_t line_number = 0;
    const auto failed = [&](const std::string &message) {
        error = "line " + std::to_string(line_number) + ": " + message;
        return false;
    };
    for (size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text; at then goes one past it,
        // which ends the loop.
        const size_t eol = std::min(text.find('\n', at), text.size());
        const std::string_view line = trimmed(text.substr(at, eol - at));
        at = eol + 1;
        // Counted before blank lines and remarks are passed over, so that the number in an error
        // is the line's place in the file.
        ++line_number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (!valid_utf8(line)) {
            return failed("not valid UTF-8");
        }
        size_t word_end = 0;
        while (word_end < line.size() && !is_white_space(line[word_end])) {
            ++word_end;
        }
        // Only the ends are trimmed: white space inside a pronunciation stays.
        const std::string_view ipa = trimmed(line.substr(word_end));
        size_t begin = 0;
        size_t end = word_end;
        const std::string word(word_core(line, begin, end));
        if (word.empty()) {
            std::string message(line.substr(0, word_end));
            message.insert(0, 1, '"');
            message += "\" is no word (only punctuation)";
            return failed(message);
        }
        if (ipa.empty()) {
            return failed("no pronunciation after \"" + word + "\"");
        }
        // Both limits count bytes, not letters: 128 two-byte Cyrillic letters fill the 256 allowed
        // for a word.
        if (word.size() > MAX_LEXICON_WORD_BYTES || ipa.size() > MAX_LEXICON_IPA_BYTES) {
            return failed("the word or its pronunciation is too long");
        }
        // Words are compared after their edge punctuation is gone but with their case kept:
        // "velto," repeats "velto", while "Velto" is an entry of its own.
        const auto [seen, fresh] = line_of.emplace(word, line_number);
        if (!fresh) {
            return failed("\"" + word + "\" is given already on line " + std::to_string(seen->second));
        }
        (has_capital(word) ? exact : any_case).emplace(word, std::string(ipa));
    }
    exact_ = std::move(exact);
    any_case_ = std::move(any_case);
    return true;
}

bool lexicon::read_file(const char *path, std::string &error) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "rb"), std::fclose);
    std::string text;
    if (file) {
        char buffer[65536];
        size_t got = 0;
        // Stops once the limit is passed, by one buffer at most, so a huge file is not loaded
        // whole; read then refuses it by its size.
        while (text.size() <= MAX_LEXICON_BYTES && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
            text.append(buffer, got);
        }
    }
    // fread gives 0 at the end of the file and on an error alike; without ferror a file read in
    // part would pass as complete.
    if (!file || std::ferror(file.get()) != 0) {
        error = std::string("Cannot read lexicon: ") + path;
        return false;
    }
    std::string why;
    if (!read(text, why)) {
        error = std::string("Lexicon ") + path + ": " + why;
        return false;
    }
    return true;
}

// With entries "US" and "us", the word "US" gets the first, and "Us" misses it, is folded and gets
// the second. The pointer leads into the map, so it must not be kept across a later successful
// read.
const std::string *lexicon::find(std::string_view word) const {
    if (const auto at = exact_.find(std::string(word)); at != exact_.end()) {
        return &at->second;
    }
    std::string lower;
    if (any_case_.empty() || !lower_case(word, lower)) {
        return nullptr;
    }
    const auto at = any_case_.find(lower);
    return at != any_case_.end() ? &at->second : nullptr;
}

std::vector<lexicon_segment> apply_lexicon(const lexicon &words, std::string_view text) {
    std::vector<lexicon_segment> segments;
    // Start of the text not yet in a segment. Unknown words just leave it behind, so they gather
    // into one plain segment. "Say (velto) now" gives plain [0, 5), IPA [5, 10) and plain [10,
    // 15): the brackets stay with the plain text and the ranges leave no gap.
    size_t plain_from = 0;
    const auto add_plain = [&](size_t until) {
        if (until > plain_from) {
            segments.push_back({false, std::string(text.substr(plain_from, until - plain_from)), plain_from, until});
        }
    };
    for (size_t at = 0; !words.empty() && at < text.size();) {
        if (is_white_space(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !is_white_space(text[end])) {
            ++end;
        }
        size_t begin = at;
        size_t core_end = end;
        const std::string_view word = word_core(text, begin, core_end);
        if (const std::string *ipa = word.empty() ? nullptr : words.find(word)) {
            add_plain(begin);
            segments.push_back({true, *ipa, begin, core_end});
            plain_from = core_end;
        }
        at = end;
    }
    add_plain(text.size());
    return segments;
}

}  // namespace velto
