// The body of POST /v1/audio/speech, as OpenAI's clients send it: JSON with
// "input", "voice", "model", "response_format" and "speed", and velto's
// "text_format" ("text" or "ssml").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "audio_format.h"

namespace velto_cli {

struct speech_request {
    std::string input;
    std::string voice;  // empty: the first voice
    audio_format_id format = audio_format_id::mp3;
    float speed = 1;
    bool ssml = false;  // "text_format": "ssml": the input is an SSML document
};

struct request_error {
    std::string message;
    std::string param;  // the member at fault, or empty
};

constexpr float MIN_SPEED = 0.25f;
constexpr float MAX_SPEED = 4.0f;

// Reads a request body. Members other than these are ignored; "model" may
// name anything (velto has one model per voice). None with the error told
// to the client when the body is no such request or its input is empty or
// has more than max_input characters.
std::optional<speech_request> parse_speech_request(std::string_view body, size_t max_input, request_error &error);

// Characters (code points) of valid UTF-8 text.
size_t count_characters(std::string_view text);

}  // namespace velto_cli
