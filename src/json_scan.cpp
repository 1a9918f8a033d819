// The JSON scanner: strings with their escapes, numbers, and stepping over
// values of any shape.

#include "json_scan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace velto {
namespace {

// Nested objects and arrays are skipped by recursion; beyond this depth the
// value counts as unskippable so hostile input cannot exhaust the stack.
constexpr int MAX_SKIP_DEPTH = 256;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of the up to four bytes after "\u", as strtoul in base 16 reads
// them; four plain hex digits (the usual case) are converted directly.
uint32_t unicode_escape_value(const char *digits, int count) {
    if (count == 4) {
        uint32_t value = 0;
        int i = 0;
        for (; i < 4; ++i) {
            const int d = hex_digit(digits[i]);
            if (d < 0) {
                break;
            }
            value = (value << 4) | static_cast<uint32_t>(d);
        }
        if (i == 4) {
            return value;
        }
    }
    char buffer[5] = {};
    std::memcpy(buffer, digits, static_cast<size_t>(count));
    const locale_t c = c_locale();
    return static_cast<uint32_t>(c != nullptr ? strtoul_l(buffer, nullptr, 16, c) : std::strtoul(buffer, nullptr, 16));
}

// Encodes v in one to three bytes by its size; surrogates stay single units.
// Four hex digits never exceed three bytes, but strtoul's sign ("\u-FFF")
// wraps to a large value, which keeps the three-byte form cut to 8 bits.
int encode_unicode_escape(uint32_t v, unsigned char *piece) {
    if (v <= 0xFFFF) {
        return encode_utf8(v, piece);
    }
    piece[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
    piece[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    piece[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 3;
}

// Where a string's content is copied: whole pieces only, always leaving room
// for the terminating zero.
class string_sink {
public:
    string_sink(char *out, int out_size) : out_(out_size > 0 ? out : nullptr), limit_(out_size - 1) {}

    void put(const unsigned char *piece, int k) {
        if (out_ != nullptr && n_ + k <= limit_) {
            std::memcpy(out_ + n_, piece, static_cast<size_t>(k));
            n_ += k;
        }
    }
    void put(char c) {
        if (out_ != nullptr && n_ < limit_) {
            out_[n_++] = c;
        }
    }
    // Plain bytes are single pieces: as many as fit are kept.
    void put_run(const char *run, long length) {
        if (out_ != nullptr && n_ < limit_) {
            const int k = length < limit_ - n_ ? static_cast<int>(length) : limit_ - n_;
            std::memcpy(out_ + n_, run, static_cast<size_t>(k));
            n_ += k;
        }
    }
    void finish() {
        if (out_ != nullptr) {
            out_[n_] = '\0';
        }
    }

private:
    char *out_;
    int limit_;
    int n_ = 0;
};

char simple_escape(char c) {
    switch (c) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        default:
            return c;
    }
}

const char *skip_value_within(const char *pos, int depth);

const char *skip_object(const char *pos, int depth) {
    return scan_members(pos, nullptr, 0, trailing_comma::refused,
                        [depth](const char *, const char *value) { return skip_value_within(value, depth + 1); });
}

const char *skip_array(const char *pos, int depth) {
    if (const char *end = enter_container(pos, ']')) {
        return end;
    }
    for (;;) {
        const char *element = pos;
        pos = skip_value_within(pos, depth + 1);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == '\0') {
            return pos;
        }
        if (*pos == ']') {
            return pos + 1;
        }
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') {
                return pos;
            }
        } else if (pos == element) {
            // A '}' or a vertical tab or form feed where an element should
            // begin: nothing can be skipped, and retrying would never end.
            return nullptr;
        }
    }
}

const char *skip_value_within(const char *pos, int depth) {
    pos = skip_space(pos);
    switch (*pos) {
        case '\0':
            return pos;
        case '"':
            return parse_string(pos, nullptr, 0);
        case '{':
            return depth < MAX_SKIP_DEPTH ? skip_object(pos, depth) : nullptr;
        case '[':
            return depth < MAX_SKIP_DEPTH ? skip_array(pos, depth) : nullptr;
        default:
            return token_end(pos);
    }
}

}  // namespace

locale_t c_locale() {
    // glibc hands out its built-in "C" object here, so nothing is allocated.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

const char *parse_string(const char *pos, char *out, int out_size) {
    if (*pos != '"') {
        return nullptr;
    }
    ++pos;
    string_sink sink(out, out_size);
    while (*pos != '\0' && *pos != '"') {
        if (*pos != '\\') {
            const char *run = pos;
            while (*pos != '\0' && *pos != '"' && *pos != '\\') {
                ++pos;
            }
            sink.put_run(run, pos - run);
            continue;
        }
        const char escaped = pos[1];
        if (escaped == '\0') {
            ++pos;
            break;
        }
        pos += 2;
        if (escaped == 'u') {
            int count = 0;
            while (count < 4 && pos[count] != '\0') {
                ++count;
            }
            unsigned char piece[4];
            const int k = encode_unicode_escape(unicode_escape_value(pos, count), piece);
            sink.put(piece, k);
            pos += count;
        } else {
            sink.put(simple_escape(escaped));
        }
    }
    sink.finish();
    return *pos == '"' ? pos + 1 : pos;
}

const char *parse_float(const char *pos, float *out) {
    pos = skip_space(pos);
    const locale_t c = c_locale();
    *out = c != nullptr ? strtof_l(pos, nullptr, c) : std::strtof(pos, nullptr);
    return token_end(pos);
}

const char *skip_value(const char *pos) { return skip_value_within(pos, 0); }

}  // namespace velto
