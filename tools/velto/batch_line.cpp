/*
 * Reads a JSON object in one forward pass, with a single position that the helpers move along the
 * line. read() drives it: it keeps the two members it knows, and sends other values through
 * skip_value(), which checks their syntax and drops them. A helper that fails stores its message
 * in error_ and returns false, and read() turns that into a request holding only the error. A
 * parser is good for one read(), as the position is not set back.
 */
#include "batch_line.h"

#include <optional>

#include "json_grammar.h"
#include "utf8.h"

namespace velto_cli {

namespace {

constexpr int MAX_DEPTH = 64;  // of values that are skipped

// Holds a view of the line, not a copy, so the line must outlive the parser.
class line_parser {
public:
    explicit line_parser(std::string_view s) : s_(s) {}

    batch_request read() {
        batch_request line;
        // Optional, to tell a missing member from an empty one: an empty "text" is accepted, a
        // missing one is not.
        std::optional<std::string> text;
        std::optional<std::string> output;
        skip_space();
        if (!eat('{')) {
            return failed("the line is not a JSON object");
        }
        skip_space();
        if (!eat('}')) {
            do {
                skip_space();
                std::string key;
                // Also reached after a comma, so a trailing comma, as in {"text":"a",}, fails
                // here.
                if (peek() != '"') {
                    return failed(where() + "expected a member name in double quotes");
                }
                if (!read_string(key)) {
                    return failed(error_);
                }
                skip_space();
                if (!eat(':')) {
                    return failed(where() + "expected ':' after \"" + key + "\"");
                }
                skip_space();
                std::optional<std::string> *slot = key == "text" ? &text : key == "output" ? &output : nullptr;
                if (slot == nullptr) {
                    if (!skip_value(0)) {
                        return failed(error_);
                    }
                } else {
                    // Only the two known members are checked for repeats; others may occur more
                    // than once.
                    if (slot->has_value()) {
                        return failed("\"" + key + "\" appears twice");
                    }
                    if (peek() != '"') {
                        return failed("\"" + key + "\" must be a string");
                    }
                    std::string value;
                    if (!read_string(value, true)) {
                        return failed(error_);
                    }
                    *slot = std::move(value);
                }
                skip_space();
            } while (eat(','));
            if (!eat('}')) {
                return failed(where() + "expected ',' or '}'");
            }
        }
        skip_space();
        // Trailing white space was skipped just before, so whatever is left does not belong to the
        // object.
        if (pos_ != s_.size()) {
            return failed(where() + "unexpected characters after the object");
        }
        if (!text) {
            return failed("missing \"text\"");
        }
        if (!output) {
            return failed("missing \"output\"");
        }
        if (output->empty()) {
            return failed("\"output\" is empty");
        }
        line.text = std::move(*text);
        line.output = std::move(*output);
        return line;
    }

private:
    // Starts from a new request, so no half-read text or output goes out with an error.
    static batch_request failed(std::string message) {
        batch_request line;
        line.error = std::move(message);
        return line;
    }

    // Columns count bytes from 1, so after a character of several bytes they run ahead of what an
    // editor may show. The position is the current one, so a message has to be built before pos_
    // moves on.
    std::string where() const {
        if (pos_ >= s_.size()) {
            return "at the end of the line: ";
        }
        return "at column " + std::to_string(pos_ + 1) + ": ";
    }

    // Returns false so that a helper can report and give up in one statement.
    bool fail(const std::string &message) {
        error_ = where() + message;
        return false;
    }

    // The '\0' at the end matches none of the characters the callers look for, which spares them a
    // bounds check.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
            ++pos_;
        }
    }

    // Called with pos_ just past the backslash.
    bool read_escape(std::string &out, bool c_string) {
        if (pos_ >= s_.size()) {
            return fail("unterminated string");
        }
        char c = s_[pos_];
        ++pos_;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                // Steps back so that the column is that of the unknown letter: in {"\q":1} it is
                // 4, where the q stands.
                --pos_;
                return fail(std::string("unknown escape \\") + c);
        }
        unicode_escape escape = read_unicode_escape(s_.substr(pos_));
        // Moved before the problem is looked at, so the column in the message is where the scan
        // stopped.
        pos_ += escape.length;
        if (escape.problem != nullptr) {
            return fail(escape.problem);
        }
        uint32_t cp = escape.code_point;
        // Member names and skipped values may hold U+0000, as they do not go on as C strings.
        if (cp == 0 && c_string) {
            return fail("\\u0000 is not allowed in \"text\" or \"output\"");
        }
        velto::append_utf8(out, cp);
        return true;
    }

    // At an opening quote. The text and output strings go on as C strings and
    // so may not hold U+0000.
    bool read_string(std::string &out, bool c_string = false) {
        // Steps over the quote unchecked: callers have seen it with peek().
        ++pos_;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            // A quote seen here ends the string, since an escaped one is consumed by
            // read_escape().
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Without the cast, bytes of UTF-8 sequences would be negative where char is signed,
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character in a string (write it as an escape)");
            }
            ++pos_;
            if (c == '\\') {
                if (!read_escape(out, c_string)) {
                    return false;
                }
            } else {
                out += c;
            }
        }
        return fail("unterminated string");
    }

    bool skip_number() {
        number_scan number = scan_json_number(s_.substr(pos_));
        pos_ += number.length;
        return number.problem == nullptr || fail(number.problem);
    }

    // Matches a prefix only. In "truex" the x is left over, and the caller refuses it where it
    // expects a comma or a closing bracket.
    bool skip_literal(std::string_view word) {
        if (s_.substr(pos_).starts_with(word)) {
            pos_ += word.size();
            return true;
        }
        return fail("expected a value");
    }

    bool skip_value(int depth) {
        // Bounds the recursion, so a line of many opening brackets cannot exhaust the stack. Depth
        // starts at 0 and plain values count as well: 64 nested arrays pass if the innermost is
        // empty, but a number inside that one is at depth 64 and fails.
        if (depth >= MAX_DEPTH) {
            return fail("values nested too deeply");
        }
        std::string scratch;
        switch (peek()) {
            case '"':
                return read_string(scratch);
            case 't':
                return skip_literal("true");
            case 'f':
                return skip_literal("false");
            case 'n':
                return skip_literal("null");
            case '[':
            case '{': {
                bool object = peek() == '{';
                char close = object ? '}' : ']';
                ++pos_;
                skip_space();
                // The empty case is settled before the loop, because inside it a value is
                // required: "[]" passes, while "[1,]" goes on to look for a value after the comma.
                if (eat(close)) {
                    return true;
                }
                do {
                    skip_space();
                    if (object) {
                        if (peek() != '"') {
                            return fail("expected a member name in double quotes");
                        }
                        if (!read_string(scratch)) {
                            return false;
                        }
                        skip_space();
                        if (!eat(':')) {
                            return fail("expected ':'");
                        }
                        skip_space();
                    }
                    if (!skip_value(depth + 1)) {
                        return false;
                    }
                    skip_space();
                } while (eat(','));
                if (!eat(close)) {
                    return fail(std::string("expected ',' or '") + close + "'");
                }
                return true;
            }
            default:
                // Whatever starts no other value is tried as a number, the end of the line
                // included, so the message then comes from the number scan.
                return skip_number();
        }
    }

    std::string_view s_;
    // Must not pass s_.size(), as substr(pos_) would throw.
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

batch_request parse_batch_line(std::string_view line) { return line_parser(line).read(); }

// True for an empty line as well. The characters are the same four that skip_space() passes over.
bool is_blank_batch_line(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace velto_cli
