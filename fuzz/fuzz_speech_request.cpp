// A body of POST /v1/audio/speech from memory through the service's request
// reader (and so its strict JSON reader). Beyond the sanitizers' findings: an
// accepted request whose input is empty, longer than the limit, holds a NUL
// or is not valid UTF-8, or whose speed is out of range, and a refusal
// without a message, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "speech_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t MAX_INPUT = 64;
    std::string_view body(reinterpret_cast<const char *>(data), size);
    velto_cli::request_error error;
    std::optional<velto_cli::speech_request> r = velto_cli::parse_speech_request(body, MAX_INPUT, error);
    if (!r) {
        if (error.message.empty()) {
            std::abort();
        }
        return 0;
    }
    // Valid UTF-8 quotes to itself, with no replacement character added.
    std::string quoted = velto_cli::json::quote(r->input);
    std::string parse_error;
    std::optional<velto_cli::json::value> back = velto_cli::json::parse(quoted, parse_error);
    if (r->input.empty() || r->input.find('\0') != std::string::npos ||
        velto_cli::count_characters(r->input) > MAX_INPUT || !back || back->string != r->input ||
        !(r->speed >= velto_cli::MIN_SPEED && r->speed <= velto_cli::MAX_SPEED)) {
        std::abort();
    }
    return 0;
}
