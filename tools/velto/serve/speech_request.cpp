/*
 * Turns the JSON body of a speech request into a checked speech_request, or into an error that
 * names the member at fault. The body must parse and be an object before its members are looked
 * at; they are then read in a fixed order and the first bad one ends the reading. Optional members
 * that are absent leave the struct's defaults in place. A half-filled request never leaves,
 * because the result is returned only when every check has passed.
 */
#include "speech_request.h"

#include <algorithm>

#include "json.h"

namespace velto_cli {

namespace {

// Returns false so that a check can fill the error and leave in one statement.
bool fail(request_error &error, std::string param, std::string message) {
    error.param = std::move(param);
    error.message = std::move(message);
    return false;
}

bool read_format(const json::value &v, speech_request &r, request_error &error) {
    if (!v.is(json::value_kind::string)) {
        return fail(error, "response_format", "\"response_format\" must be a string");
    }
    // Handled ahead of the lookup so that the client learns why this format is missing instead of
    // getting the general "unknown" answer.
    if (v.string == "aac") {
        return fail(error, "response_format",
                    "response_format \"aac\" is not available: velto has no AAC encoder; ask for " +
                        std::string(format_names()));
    }
    std::optional<audio_format_id> format = format_named(v.string);
    if (!format) {
        return fail(
            error, "response_format",
            "unknown response_format " + json::quote(v.string) + "; velto writes " + std::string(format_names()));
    }
    r.format = *format;
    return true;
}

bool read_members(const json::value &body, size_t max_input, speech_request &r, request_error &error) {
    const json::value *input = body.find("input");
    if (input == nullptr) {
        return fail(error, "input", "missing \"input\", the text to speak");
    }
    if (!input->is(json::value_kind::string)) {
        return fail(error, "input", "\"input\" must be a string");
    }
    // Text of nothing but ASCII white space counts as empty.
    if (input->string.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
        return fail(error, "input", "\"input\" is empty");
    }
    // Counts the string as decoded from JSON, before it is read as SSML, so markup uses up the
    // limit too.
    if (size_t n = count_characters(input->string); n > max_input) {
        return fail(error, "input",
                    "\"input\" has " + std::to_string(n) + " characters; this service takes at most " +
                        std::to_string(max_input));
    }
    r.input = input->string;
    if (const json::value *voice = body.find("voice"); voice != nullptr) {
        // A JSON null is not a string and is refused here; only leaving the member out selects the
        // default.
        if (!voice->is(json::value_kind::string)) {
            return fail(error, "voice", "\"voice\" must be a string");
        }
        r.voice = voice->string;
    }
    // The type is checked but the value is not kept.
    if (const json::value *model = body.find("model"); model != nullptr && !model->is(json::value_kind::string)) {
        return fail(error, "model", "\"model\" must be a string");
    }
    if (const json::value *format = body.find("response_format");
        format != nullptr && !read_format(*format, r, error)) {
        return false;
    }
    if (const json::value *text_format = body.find("text_format"); text_format != nullptr) {
        if (!text_format->is(json::value_kind::string) ||
            (text_format->string != "text" && text_format->string != "ssml")) {
            return fail(error, "text_format", "\"text_format\" must be \"text\" or \"ssml\"");
        }
        r.ssml = text_format->string == "ssml";
    }
    if (const json::value *speed = body.find("speed"); speed != nullptr) {
        // The range is tested on the parsed number before it is narrowed to float, and in a form
        // that a NaN fails.
        if (!speed->is(json::value_kind::number) || !(speed->number >= MIN_SPEED && speed->number <= MAX_SPEED)) {
            return fail(error, "speed", "\"speed\" must be a number from 0.25 to 4");
        }
        r.speed = static_cast<float>(speed->number);
    }
    return true;
}

}  // namespace

size_t count_characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (binary 10xxxxxx). "né" is the bytes
    // 6E C3 A9: A9 masked with C0 gives 80 and is skipped, so the result is 2.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<speech_request> parse_speech_request(std::string_view body, size_t max_input, request_error &error) {
    std::string json_error;
    std::optional<json::value> value = json::parse(body, json_error);
    if (!value) {
        // The fault lies in the whole body here, so no member is named.
        fail(error, "", "the body is not JSON: " + json_error);
        return std::nullopt;
    }
    if (!value->is(json::value_kind::object)) {
        fail(error, "", "the body must be a JSON object");
        return std::nullopt;
    }
    speech_request r;
    if (!read_members(*value, max_input, r, error)) {
        return std::nullopt;
    }
    return r;
}

}  // namespace velto_cli
