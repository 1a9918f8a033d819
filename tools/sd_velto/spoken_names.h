// What the module says for a character or a key on its own: the names
// screen-reader users hear when they move over text or press keys. English
// only, the language of the voices velto ships; a character without a name
// is spoken as itself.
#pragma once

#include <string>
#include <string_view>

#include "settings.h"

namespace sd_velto {

// The name of an ASCII punctuation or white-space character, or empty.
std::string_view character_name(char c);

// What CHAR says for one character (UTF-8): a letter as itself, so that the
// voice reads its name, a capital with "capital" before it when capital
// letters are to be told apart, punctuation and white space by name.
std::string spoken_character(std::string_view character, capitals mode);

// What KEY says for a key name of the SSIP form: modifiers joined to the key
// with "_" ("control_alt_delete"), keys such as "kp-enter", "f5", "prior",
// or one character ("a", "underscore").
std::string spoken_key(std::string_view key);

// Whether a punctuation mode speaks the character c by name.
bool punctuation_spoken(punctuation mode, char c);

}  // namespace sd_velto
