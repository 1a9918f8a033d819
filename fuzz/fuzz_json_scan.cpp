// The scanning primitives on a zero-terminated copy of the input. Every
// result must lie within the text, parse_float never gives null, and the
// position parse_string reaches never depends on what it stores.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json_scan.h"

namespace {

bool within(const char *text, size_t size, const char *pos) { return pos >= text && pos <= text + size; }

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks the string buffer's size, so the store limits
    // are exercised at every length.
    const int out_size = size > 0 ? 1 + data[0] % 32 : 1;
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (text == nullptr) {
        return 0;
    }
    std::memcpy(text, data, size);
    text[size] = '\0';
    const size_t length = std::strlen(text);

    const char *skipped = velto::skip_value(text);
    check(skipped == nullptr || within(text, length, skipped));

    float value = 0.0f;
    const char *number = velto::parse_float(text, &value);
    check(number != nullptr && within(text, length, number));

    // Read a string at every quotation mark, so escapes at any offset meet
    // the end of the text.
    for (const char *quote = std::strchr(text, '"'); quote != nullptr; quote = std::strchr(quote + 1, '"')) {
        char *out = static_cast<char *>(std::malloc(static_cast<size_t>(out_size)));
        if (out == nullptr) {
            break;
        }
        const char *stored = velto::parse_string(quote, out, out_size);
        const char *skipped_string = velto::parse_string(quote, nullptr, 0);
        check(stored != nullptr && stored == skipped_string && within(text, length, stored) && stored > quote);
        check(std::memchr(out, '\0', static_cast<size_t>(out_size)) != nullptr);
        std::free(out);
    }
    std::free(text);
    return 0;
}
