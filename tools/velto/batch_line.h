// One line of a batch file: a JSON object with the string members "text"
// and "output". Other members are allowed and ignored, so a job file may
// carry its own ids.
#pragma once

#include <string>
#include <string_view>

namespace velto_cli {

struct batch_request {
    std::string text;    // UTF-8, escapes resolved
    std::string output;  // the WAV file to write
    std::string error;   // empty when the line is usable
    bool ok() const { return error.empty(); }
};

// Reads one line (without its line break). Strict JSON: one object, string
// escapes as JSON defines them, nothing after the object but whitespace. A
// "\u0000" escape is refused, since the text goes on as a C string.
batch_request parse_batch_line(std::string_view line);

// Whether the line holds only whitespace; such lines are skipped.
bool is_blank_batch_line(std::string_view line);

}  // namespace velto_cli
