/*
 * Matches the language part of an espeak-ng voice name, up to the first '-' or '+', against
 * language codes without regard to letter case. The script lookup walks SCRIPTS in order and takes
 * the first match. A "latn" subtag overrules the table, so such a voice falls through to Latin, as
 * a null or unlisted one does.
 */
#include "scripts.h"

#include <strings.h>

#include <cstring>

namespace velto {
namespace {

size_t language_length(const char *voice) { return std::strcspn(voice, "-+"); }

// A "latn" subtag in the name, before any variant.
bool named_latin(const char *voice) {
    const size_t end = std::strcspn(voice, "+");
    // Each turn starts on a '-': in "cmn-latn-pinyin" at goes from 3 to 4, where the four-byte tag
    // matches.
    for (size_t at = language_length(voice); at < end && voice[at] == '-';) {
        ++at;
        const size_t tag = std::strcspn(voice + at, "-+");
        if (tag == 4 && strncasecmp(voice + at, "latn", 4) == 0) {
            return true;
        }
        at += tag;
    }
    return false;
}

}  // namespace

bool is_voice_language(const char *voice, const char *language) {
    if (voice == nullptr) {
        return false;
    }
    const size_t length = language_length(voice);
    return std::strlen(language) == length && strncasecmp(voice, language, length) == 0;
}

bool voice_writes(const char *voice, const script &s) {
    if (voice == nullptr || named_latin(voice)) {
        return false;
    }
    const size_t length = language_length(voice);
    for (const char *language = s.languages; *language != '\0';) {
        const size_t word = std::strcspn(language, " ");
        // Equal lengths are required, so "hy" does not match the start of "hyw".
        if (word == length && length > 0 && strncasecmp(voice, language, length) == 0) {
            return true;
        }
        language += word;
        language += std::strspn(language, " ");
    }
    return false;
}

const script &script_of_voice(const char *voice) {
    for (const script &s : SCRIPTS) {
        if (voice_writes(voice, s)) {
            return s;
        }
    }
    return LATIN_SCRIPT;
}

}  // namespace velto
