// Text from memory through the splitter of the library and the command, with a piece limit
// taken from the first byte. Beyond the sanitizers' findings, a piece over
// the limit, an empty or untrimmed piece, or any byte other than whitespace
// lost, added or moved is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text_split.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string without_space(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (!is_space(c)) {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t max_bytes = 4 + data[0] % 64;
    std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string joined;
    for (const velto::text_piece &piece : velto::split_text(text, max_bytes)) {
        if (piece.text.empty() || piece.text.size() > max_bytes || piece.text.front() == ' ' ||
            piece.text.back() == ' ') {
            std::abort();
        }
        joined += piece.text;
    }
    if (without_space(joined) != without_space(text)) {
        std::abort();
    }
    return 0;
}
