// The pieces of JSON's grammar that the command's two JSON readers share
// (the batch lines, and the service's requests and events): \u escapes
// and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velto_cli {

struct unicode_escape {
    uint32_t code_point = 0;
    // Bytes read after the "\u": the whole escape, or up to where the
    // problem stands, so that a reader can say where.
    size_t length = 0;
    const char *problem = nullptr;  // null when the escape is good
};

namespace json_escape_detail {

// The four hex digits at text[at], or the offset of the first bad one.
inline bool hex4(std::string_view text, size_t at, uint32_t &out, size_t &bad) {
    out = 0;
    for (size_t i = 0; i < 4; ++i) {
        char c = at + i < text.size() ? text[at + i] : '\0';
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            bad = at + i;
            return false;
        }
        out = out * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace json_escape_detail

// Reads the escape that text starts right after its "\u": four hex digits,
// and after a high surrogate the "\u" and four digits of its low half.
inline unicode_escape read_unicode_escape(std::string_view text) {
    using json_escape_detail::hex4;
    unicode_escape e;
    size_t bad = 0;
    if (!hex4(text, 0, e.code_point, bad)) {
        return {0, bad, "\\u needs four hex digits"};
    }
    e.length = 4;
    if (e.code_point >= 0xDC00 && e.code_point <= 0xDFFF) {
        return {0, 4, "\\u escape is a lone low surrogate"};
    }
    if (e.code_point >= 0xD800 && e.code_point <= 0xDBFF) {
        constexpr const char *UNPAIRED = "\\u escape is a high surrogate without its low half";
        uint32_t low = 0;
        if (text.substr(4, 2) != "\\u") {
            return {0, 4, UNPAIRED};
        }
        if (!hex4(text, 6, low, bad)) {
            return {0, bad, UNPAIRED};
        }
        if (low < 0xDC00 || low > 0xDFFF) {
            return {0, 10, UNPAIRED};
        }
        e.code_point = 0x10000 + ((e.code_point - 0xD800) << 10) + (low - 0xDC00);
        e.length = 10;
    }
    return e;
}

// The number that text starts with, as JSON writes numbers: its length, or
// the offset of what is wrong and why.
struct number_scan {
    size_t length = 0;
    const char *problem = nullptr;
};

inline number_scan scan_json_number(std::string_view text) {
    size_t at = 0;
    auto eat = [&](char c) {
        bool here = at < text.size() && text[at] == c;
        at += here ? 1 : 0;
        return here;
    };
    auto digits = [&] {
        size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at > start;
    };
    eat('-');
    if (!eat('0') && !digits()) {
        return {at, "expected a value"};
    }
    if (eat('.') && !digits()) {
        return {at, "expected digits after '.'"};
    }
    if (eat('e') || eat('E')) {
        if (!eat('+')) {
            eat('-');
        }
        if (!digits()) {
            return {at, "expected digits in the exponent"};
        }
    }
    return {at, nullptr};
}

}  // namespace velto_cli
