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
    std::string text;
    std::vector<text_mark> marks;  // in order of offset
};

// A SPEAK message (SSML) under the given settings.
message_text text_of_message(std::string_view ssml, const speech_settings &settings);

}  // namespace sd_velto
