// The text a message asks velto to speak, with the places of its marks:
// SSML read into text and marks, then the punctuation and spelling modes
// applied to the text (marks keep their places in the text as changed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace sd_velto {

struct text_mark {
    std::string name;
    size_t offset = 0;  // byte of the text the mark stands before
};

struct message_text {
    std::string document;  // the SSML as sent; empty for CHAR, KEY and icons
    std::string text;
    std::vector<text_mark> marks;  // in order of offset
    // Whether the text is the document's as written, so that velto's SSML
    // reader may speak the document itself (with its breaks, prosody,
    // say-as): not so when the spelling or punctuation mode rewrote it.
    bool document_as_written = false;
};

// A SPEAK message (SSML) under the given settings.
message_text text_of_message(std::string_view ssml, const speech_settings &settings);

}  // namespace sd_velto
