/*
 * Reads SSML into runs and builds from them the text to speak and the byte offsets of its marks.
 * Text runs are appended in order, spelled out or with punctuation named, so the length of the
 * text so far is the place of a mark.
 */
#include "message_text.h"

#include "spoken_names.h"
#include "ssml_text.h"
#include "utf8.h"

namespace sd_velto {

namespace {

// One character (UTF-8) of the text at s, at least one byte.
size_t character_length(std::string_view s) {
    int32_t cp = 0;
    const int length = velto::decode_utf8_strict(reinterpret_cast<const unsigned char *>(s.data()), s.size(), &cp);
    // Bytes that do not decode count as one character, so the loop in append_spelled() still moves
    // forward.
    return length > 0 ? static_cast<size_t>(length) : 1;
}

// Each character by name, a comma between, so that each is a piece of its own.
void append_spelled(std::string &out, std::string_view text, capitals mode) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = character_length(text.substr(i));
        const std::string_view character = text.substr(i, length);
        i += length;
        if (character == " " || character == "\n" || character == "\t" || character == "\r") {
            continue;
        }
        // The text may already hold earlier runs, so the comma also separates characters across a
        // mark.
        if (!out.empty() && !out.ends_with(", ")) {
            out += ", ";
        }
        out += spoken_character(character, mode);
    }
}

void append_punctuated(std::string &out, std::string_view text, punctuation mode) {
    for (const char c : text) {
        if (punctuation_spoken(mode, c)) {
            out += ' ';
            out += character_name(c);
            out += ' ';
        } else {
            out += c;
        }
    }
}

}  // namespace

message_text text_of_message(std::string_view ssml, const speech_settings &settings) {
    message_text message;
    message.document = ssml;
    message.document_as_written = !settings.spelling && settings.punctuation_mode == punctuation::none;
    for (const ssml_run &run : read_ssml_runs(ssml)) {
        if (run.is_mark) {
            // When spelling, this offset falls before the comma that the next character adds, not
            // after it.
            message.marks.push_back({run.value, message.text.size()});
        } else if (settings.spelling) {
            append_spelled(message.text, run.value, settings.cap_let_recogn);
        } else {
            append_punctuated(message.text, run.value, settings.punctuation_mode);
        }
    }
    return message;
}

}  // namespace sd_velto
