// The voice configuration schema: the record's defaults and the reader of
// configuration text, for the file reader and for tests and fuzzers.
#pragma once

#include "velto.h"

namespace velto {

// Puts a configuration record into its defaults: all zero, then "en-us",
// 0.667, 1.0, 0.8 and 22050 Hz.
void reset_model_config(model_config *config);

// Reads configuration text (NUL-terminated, the whole file) into a record
// reset beforehand by the caller. A leading UTF-8 byte-order mark is passed
// over. Returns 0 when the text begins with an object, -1 otherwise. The
// file reader and the fuzzer both use it.
int parse_model_config_text(const char *text, model_config *config);

}  // namespace velto
