/*
 * Parses a request's text by recursive descent into a value tree, and builds JSON text by
 * appending to strings. The reader's private read methods start at pos_, move it past what they
 * consume, and on bad input record a message and return false, which their callers pass straight
 * up. Writing goes through object_writer, whose typed methods turn a value into text and hand it
 * to raw. Both directions judge UTF-8 with utf8_sequence, but reading refuses a bad byte where
 * quote replaces it.
 */
#include "json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "json_grammar.h"
#include "utf8.h"

namespace velto_cli::json {

namespace {

// The length of the valid UTF-8 sequence at s[at], or 0: no overlong forms,
// no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(std::string_view s, size_t at) {
    // Past the end this yields 0, which is no continuation byte, so a sequence cut short by the
    // end of s is refused without reading beyond it.
    auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    auto cont = [&](size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    unsigned b0 = byte(0);
    if (b0 < 0x80) {
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The second byte is enough to rule out the bad forms: E0 80 80 would be an overlong
        // U+0000, and ED A0 80 the surrogate U+D800.
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
        return byte(1) >= lo && byte(1) <= hi && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // F0 needs 0x90 or more to reach U+10000; F4 8F BF BF is U+10FFFF, so 0x90 after F4 is too
        // high.
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= lo && byte(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

class json_reader {
public:
    explicit json_reader(std::string_view s) : s_(s) {}

    std::optional<value> read_document(std::string &error) {
        value v;
        skip_space();
        if (!read_value(v, 0)) {
            error = error_;
            return std::nullopt;
        }
        skip_space();
        if (pos_ != s_.size()) {
            fail("unexpected characters after the value");
            error = error_;
            return std::nullopt;
        }
        return v;
    }

private:
    bool fail(const std::string &message) {
        if (error_.empty()) {
            // Positions are counted from 1: pos_ 11 is reported as byte 12.
            error_ = (pos_ >= s_.size() ? std::string("at the end: ") : "at byte " + std::to_string(pos_ + 1) + ": ") +
                     message;
        }
        return false;
    }

    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    bool eat(char c) {
        // peek gives '\0' at the end as well as for a real NUL byte, so the bounds check keeps
        // pos_ within s_.
        if (peek() == c && pos_ < s_.size()) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool eat_word(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
            ++pos_;
        }
    }

    bool read_value(value &v, int depth) {
        // The outermost value has depth 0, so 32 nested empty arrays pass, but a number inside the
        // innermost is at depth 32 and fails. The limit bounds the recursion.
        if (depth >= MAX_DEPTH) {
            return fail("nested too deeply");
        }
        char c = peek();
        if (c == '{') {
            return read_object(v, depth);
        }
        if (c == '[') {
            return read_array(v, depth);
        }
        if (c == '"') {
            v.kind = value_kind::string;
            return read_string(v.string);
        }
        if (eat_word("true") || eat_word("false")) {
            v.kind = value_kind::boolean;
            // c was taken before eat_word moved pos_, so it still holds the word's first letter.
            v.boolean = c == 't';
            return true;
        }
        if (eat_word("null")) {
            v.kind = value_kind::null;
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = value_kind::number;
            return read_number(v.number);
        }
        return fail("expected a value");
    }

    bool read_object(value &v, int depth) {
        v.kind = value_kind::object;
        ++pos_;
        skip_space();
        if (eat('}')) {
            return true;
        }
        // A comma must be followed by another member, so {"a": 1,} fails at the closing brace.
        do {
            skip_space();
            std::string name;
            if (peek() != '"') {
                return fail("expected a member name in double quotes");
            }
            if (!read_string(name)) {
                return false;
            }
            if (v.find(name) != nullptr) {
                return fail("\"" + name + "\" appears twice");
            }
            skip_space();
            if (!eat(':')) {
                return fail("expected ':'");
            }
            skip_space();
            value item;
            if (!read_value(item, depth + 1)) {
                return false;
            }
            v.members.push_back(json::member{std::move(name), std::move(item)});
            skip_space();
        } while (eat(','));
        return eat('}') || fail("expected ',' or '}'");
    }

    bool read_array(value &v, int depth) {
        v.kind = value_kind::array;
        ++pos_;
        skip_space();
        if (eat(']')) {
            return true;
        }
        do {
            skip_space();
            value item;
            if (!read_value(item, depth + 1)) {
                return false;
            }
            v.items.push_back(std::move(item));
            skip_space();
        } while (eat(','));
        return eat(']') || fail("expected ',' or ']'");
    }

    bool read_number(double &out) {
        size_t start = pos_;
        number_scan number = scan_json_number(s_.substr(pos_));
        // Moving before the check makes the error position include the scanned length.
        pos_ += number.length;
        if (number.problem != nullptr) {
            return fail(number.problem);
        }
        auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
        // A number such as 1e999 fits the grammar but not a double; pos_ goes back so that the
        // error names the number's first byte.
        if (ec != std::errc{} || end != s_.data() + pos_ || !std::isfinite(out)) {
            pos_ = start;
            return fail("the number is out of range");
        }
        return true;
    }

    bool read_unicode_escape(std::string &out) {
        unicode_escape escape = velto_cli::read_unicode_escape(s_.substr(pos_));
        pos_ += escape.length;
        if (escape.problem != nullptr) {
            return fail(escape.problem);
        }
        if (escape.code_point == 0) {
            return fail("\\u0000 is not allowed");
        }
        velto::append_utf8(out, escape.code_point);
        return true;
    }

    bool read_escape(std::string &out) {
        // The two strings run in parallel: n is at index 5 in FROM, and TO has the line feed
        // there.
        constexpr std::string_view FROM = "\"\\/bfnrt";
        constexpr std::string_view TO = "\"\\/\b\f\n\r\t";
        char c = peek();
        ++pos_;
        if (c == 'u') {
            return read_unicode_escape(out);
        }
        size_t at = FROM.find(c);
        if (at == std::string_view::npos || pos_ > s_.size()) {
            // At the end of input peek gave '\0', which FROM lacks; stepping back undoes the
            // advance, so the error is reported at the end.
            --pos_;
            return fail("unknown escape");
        }
        out += TO[at];
        return true;
    }

    bool read_string(std::string &out) {
        // Callers have already seen the opening quote.
        ++pos_;
        while (pos_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!read_escape(out)) {
                    return false;
                }
                continue;
            }
            if (c < 0x20) {
                return fail("a control character in a string");
            }
            size_t length = utf8_sequence(s_, pos_);
            if (length == 0) {
                return fail("a string that is not valid UTF-8");
            }
            out.append(s_.substr(pos_, length));
            pos_ += length;
        }
        return fail("unterminated string");
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// The pointer refers into members, so adding a member later can leave it dangling.
const value *value::find(std::string_view name) const {
    for (const member &m : members) {
        if (m.name == name) {
            return &m.item;
        }
    }
    return nullptr;
}

std::optional<value> parse(std::string_view text, std::string &error) { return json_reader(text).read_document(error); }

std::string quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", c);
            out += escape.data();
        } else {
            size_t length = utf8_sequence(text, i);
            if (length == 0) {
                // One byte is replaced at a time, so the cut-off sequence E2 82 becomes two
                // U+FFFD.
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

object_writer &object_writer::raw(std::string_view name, std::string_view json) {
    // out_ starts as "{", so a size above 1 means a member is already there and a comma is due.
    // The json text goes in unchecked, so callers must pass valid JSON.
    out_ += (out_.size() > 1 ? ", " : "") + quote(name) + ": ";
    out_.append(json);
    return *this;
}

object_writer &object_writer::number(std::string_view name, double n) {
    // to_chars, not printf: the decimal point must not follow the locale.
    std::array<char, 32> text{};
    // JSON has no NaN or infinity, so those become 0. Six significant digits remain: 1234567 is
    // written as 1.23457e+06.
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), std::isfinite(n) ? n : 0.0,
                                   std::chars_format::general, 6);
    return raw(name, ec == std::errc{} ? std::string_view(text.data(), end - text.data()) : "0");
}

std::string array_of(const std::vector<std::string> &json_elements) {
    std::string out = "[";
    for (const std::string &e : json_elements) {
        out += (out.size() > 1 ? ", " : "") + e;
    }
    return out + "]";
}

}  // namespace velto_cli::json
