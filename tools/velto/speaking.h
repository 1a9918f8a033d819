// Speaking a text through the library's stream: it cuts the text into
// pieces, speaks each with the pause after it and one gain for all, and the
// command hands every piece to a sink as it comes.
#pragma once

#include <string>
#include <string_view>

#include "audio_sinks.h"
#include "progress.h"
#include "report.h"
#include "voice.h"
#include "word_files.h"

namespace velto_cli {

// Whether the text holds anything but whitespace.
bool has_words(std::string_view text);

// Long enough for a progress bar: a few sentences at least.
bool is_long(std::string_view text);

// Speaks text (an SSML document when ssml) with the voice into sink,
// advancing progress by the bytes of the text spoken, and handing each
// piece's words to words when it is not null.
problem_text speak_text(const located_voice &voice, const std::string &text, audio_sink &sink, progress_bar &progress,
                        bool ssml = false, word_files *words = nullptr);

}  // namespace velto_cli
