// Scanning primitives and seams of the configuration reader, for its own use
// and for tests and fuzzers.
#pragma once

#include "velto.h"

namespace velto {

// Puts a configuration record into its defaults: all zero, then "en-us",
// 0.667, 1.0, 0.8 and 22050 Hz.
void reset_model_config(model_config *config);

// Reads a string starting exactly at pos (a quotation mark). With out given,
// stores at most out_size - 1 bytes of its content and a NUL. Returns the
// position after the closing quotation mark, the end of the text when the
// string is not closed, or nullptr when no string begins at pos.
const char *parse_string(const char *pos, char *out, int out_size);

// Reads a number with strtof after whitespace into *out (0 where none stands)
// and returns the token end of the word it stands in. Never nullptr.
const char *parse_float(const char *pos, float *out);

// Steps over any value after whitespace. Returns the position after it, or
// nullptr when it is, or contains, an object member whose key is not a
// string (or the nesting is too deep to walk).
const char *skip_value(const char *pos);

// Reads configuration text (NUL-terminated, the whole file) into a record
// reset beforehand by the caller. Returns 0 when the text begins with an
// object, -1 otherwise. The file reader and the fuzzer both use it.
int parse_model_config_text(const char *text, model_config *config);

}  // namespace velto
