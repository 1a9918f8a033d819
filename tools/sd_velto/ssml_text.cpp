/*
 * Walks the document once and cuts it at each '<' that opens markup. markup_end decides whether it
 * does and where it stops; the text before it is decoded and appended to a run_builder, then
 * take_markup adds what the markup itself stands for. Entities are decoded only after the cut, so
 * an escaped '<' in the text cannot open a tag. Runs come out in document order because both kinds
 * go through the same builder.
 */
#include "ssml_text.h"

#include <charconv>
#include <cstdint>

#include "utf8.h"

namespace sd_velto {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Serves both to read an element's name and to tell a tag from a loose '<': in "a < b" a space
// follows, so it stays text.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// A character reference's code point, or -1.
int32_t reference_code_point(std::string_view body) {
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    // from_chars leaves value at 0 when there are no digits or the number overflows, and for an
    // unsigned type it takes no minus sign. The test for stop refuses trailing characters, as in
    // "12ab". Surrogates are refused because they are not characters that UTF-8 can encode. "x41"
    // is read in base 16 and gives 65.
    uint32_t value = 0;
    const char *end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value, base);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (body.empty() || error != std::errc() || stop != end || value == 0 || value > 0x10FFFF || surrogate) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

// Appends the entity at text[at] (which is '&') decoded and returns its
// length, or 0 when it is none.
size_t append_entity(std::string &out, std::string_view text, size_t at) {
    const size_t semicolon = text.find(';', at);
    // The limit keeps a plain '&' from pairing with a semicolon far along in the text. The highest
    // code point still fits: in "&#x10FFFF;" the semicolon is 9 characters after the '&'.
    if (semicolon == std::string_view::npos || semicolon - at > 12) {
        return 0;
    }
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto &[name, c] : named) {
        if (body == name) {
            out.push_back(c);
            // Counts the '&' and the ';' too: for "&lt;" the semicolon is 3 past at, so 4
            // characters are used.
            return semicolon - at + 1;
        }
    }
    if (body.size() < 2 || body.front() != '#') {
        return 0;
    }
    const int32_t cp = reference_code_point(body.substr(1));
    if (cp < 0) {
        return 0;
    }
    velto::append_utf8(out, static_cast<uint32_t>(cp));
    return semicolon - at + 1;
}

// The value of attribute `name` in a tag's inside, decoded, or empty.
std::string attribute(std::string_view tag, std::string_view name) {
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // White space before the name is required, so that looking for "name" does not stop at the
        // end of "surname".
        const bool starts = at > 0 && is_space(tag[at - 1]);
        size_t i = at + name.size();
        // Moved past this hit before any continue below, so the search goes forward and the loop
        // ends.
        at = i;
        while (i < tag.size() && is_space(tag[i])) {
            ++i;
        }
        if (!starts || i >= tag.size() || tag[i] != '=') {
            continue;
        }
        ++i;
        while (i < tag.size() && is_space(tag[i])) {
            ++i;
        }
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) {
            continue;
        }
        // Only the quote character that opened the value closes it, so the other kind may stand
        // inside.
        const size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) {
            return {};
        }
        return decode_entities(tag.substr(i + 1, close - i - 1));
    }
    return {};
}

class run_builder {
public:
    void text(std::string_view t) {
        if (t.empty()) {
            return;
        }
        // A mark ends the text run before it, and text after it starts a new one. As empty text
        // was turned away above, no empty text run is made between two marks.
        if (runs_.empty() || runs_.back().is_mark) {
            runs_.push_back({false, {}});
        }
        runs_.back().value.append(t);
    }
    void decoded_text(std::string_view t) { text(decode_entities(t)); }
    void mark(std::string name) { runs_.push_back({true, std::move(name)}); }
    // Empties the builder, so it is called once, after the last piece.
    std::vector<ssml_run> take() { return std::move(runs_); }

private:
    std::vector<ssml_run> runs_;
};

// The element's name in a tag's inside ("/p" gives "p").
std::string_view element_name(std::string_view inside) {
    if (!inside.empty() && inside.front() == '/') {
        inside.remove_prefix(1);
    }
    size_t end = 0;
    while (end < inside.size() && is_name_char(inside[end])) {
        ++end;
    }
    return inside.substr(0, end);
}

// inside must not be empty, since its first character is read unchecked; take_markup sees to that.
// Names are compared as written, case included. Elements not named here add nothing, and the text
// between their tags still reaches the runs as text.
void take_element(run_builder &runs, std::string_view inside) {
    const std::string_view name = element_name(inside);
    const bool closing = inside.front() == '/';
    if (name == "mark" && !closing) {
        runs.mark(attribute(inside, "name"));
    } else if (name == "break" || (closing && name == "s")) {
        runs.text(" ");
    } else if (closing && name == "p") {
        runs.text("\n\n");
    }
}

// Where markup that starts at document[at] ('<') ends (one past its '>'), or
// 0 when it is not markup.
size_t markup_end(std::string_view document, size_t at) {
    const std::string_view rest = document.substr(at);
    const auto ends_at = [&](std::string_view closer) -> size_t {
        const size_t found = rest.find(closer);
        // 0 can stand for "not closed" because a real end lies past the closer and so is above 0.
        // The caller then keeps the '<' as text.
        return found == std::string_view::npos ? 0 : at + found + closer.size();
    };
    // Comments and CDATA are tried before tags, as they may hold '<' and '>' that would end a tag.
    if (rest.starts_with("<!--")) {
        return ends_at("-->");
    }
    if (rest.starts_with("<![CDATA[")) {
        return ends_at("]]>");
    }
    if (rest.size() < 2 || !(rest[1] == '/' || rest[1] == '?' || rest[1] == '!' || is_name_char(rest[1]))) {
        return 0;
    }
    // A tag holds no '<': "<mark name='x' and on</speak>" is text before a tag.
    const size_t close = rest.find_first_of("<>", 1);
    // In "a<b>c" with at 1, the '>' is at 2 within rest, so the end is 1 + 2 + 1 = 4, the index of
    // 'c'.
    return close == std::string_view::npos || rest[close] == '<' ? 0 : at + close + 1;
}

void take_markup(run_builder &runs, std::string_view markup) {
    // CDATA goes in undecoded, so an '&' in it stays as written. The 12 is the 9 characters of the
    // opener and the 3 of the closer: a section of 15 characters holds 3 of text.
    if (markup.starts_with("<![CDATA[")) {
        runs.text(markup.substr(9, markup.size() - 12));
    } else if (!markup.starts_with("<!") && !markup.starts_with("<?")) {
        std::string_view inside = markup.substr(1, markup.size() - 2);
        if (inside.ends_with('/')) {
            inside.remove_suffix(1);
        }
        // "</>" has nothing left once its slash is taken off.
        if (!inside.empty()) {
            take_element(runs, inside);
        }
    }
}

}  // namespace

std::string decode_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // When no entity is found only the '&' is copied and the scan resumes right after it, so
        // "&&lt;" gives "&<". Decoded output is not read again: "&amp;lt;" gives "&lt;".
        const size_t used = text[i] == '&' ? append_entity(out, text, i) : 0;
        if (used == 0) {
            out.push_back(text[i]);
            ++i;
        } else {
            i += used;
        }
    }
    return out;
}

std::vector<ssml_run> read_ssml_runs(std::string_view document) {
    run_builder runs;
    size_t text_start = 0;
    for (size_t i = 0; i < document.size();) {
        const size_t end = document[i] == '<' ? markup_end(document, i) : 0;
        if (end == 0) {
            // text_start stays where it is, so this character goes out with the next stretch of
            // text.
            ++i;
            continue;
        }
        runs.decoded_text(document.substr(text_start, i - text_start));
        take_markup(runs, document.substr(i, end - i));
        i = end;
        text_start = end;
    }
    // The text after the last markup, or the whole document when it has none. It may be empty,
    // which the builder ignores.
    runs.decoded_text(document.substr(text_start));
    return runs.take();
}

}  // namespace sd_velto
