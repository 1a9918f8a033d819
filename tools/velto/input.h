// What the command reads: the text to speak and the lines of a batch file,
// from a file or standard input.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace velto_cli {

// The most the command reads of a text or a batch file: far more than any
// book, and a bound for an input that never ends (velto -f /dev/zero).
constexpr size_t MAX_INPUT_BYTES = size_t{64} << 20;

// The text of the command (its arguments, -f FILE or standard input),
// usable as a C string and without a leading byte-order mark.
problem_text input_text(const command_options &o, std::string &text);

// The text of the command; one of only whitespace is a problem ("nothing
// to " action).
problem_text input_words(const command_options &o, const char *action, std::string &text);

// The lines of a batch file ("-" for standard input), without their breaks.
problem_text read_lines(const std::string &path, std::vector<std::string> &lines);

}  // namespace velto_cli
