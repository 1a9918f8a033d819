// The phonemizer: espeak-ng turns text into IPA phoneme characters, clause by
// clause, and this module flattens them into code points.

#include <espeak-ng/speak_lib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "phonemize_internal.h"
#include "utf8.h"
#include "velto.h"

namespace velto {
namespace {

constexpr int TEXT_COPY_SIZE = 8192;
constexpr int32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr int32_t BYTE_ORDER_MARK = 0xFEFF;

// The files espeak-ng reads when it starts; without them espeak_Initialize
// ends the whole process instead of failing.
constexpr const char *REQUIRED_DATA_FILES[] = {"phontab", "phonindex", "phondata", "intonations"};

// espeak-ng keeps the data path, with "/espeak-ng-data" appended, in a buffer
// of 160 bytes. A longer path is cut to a directory that does not exist, and
// espeak-ng then ends the process.
constexpr size_t MAX_DATA_PATH = 160 - sizeof "/espeak-ng-data";

// espeak-ng copies a voice's variant (the part after '+') into a 40-byte
// buffer with "!v/" in front, without a limit: longer variants abort the
// process.
constexpr size_t MAX_VARIANT_NAME = 32;

int32_t espeak_initialized = 0;

// espeak-ng 1.51 hangs forever in espeak_Terminate once espeak_Initialize has
// run a second time in the process. So it is terminated only while it has
// been initialised just once; after that it stays resident, and a later
// initialisation with the same data path reuses it instead of starting one
// more espeak-ng thread.
int espeak_initialize_calls = 0;
bool espeak_resident = false;
bool resident_with_default_path = false;
char resident_data_path[MAX_DATA_PATH + 1];

// espeak-ng keeps about 1.3 kB each time a voice is selected, so selecting
// it on every call grows a long-running host without bound. The voice is
// selected again only when it changes (or espeak-ng was started anew); the
// phonemes are the same either way.
char selected_voice[64];

void forget_selected_voice() { selected_voice[0] = '\0'; }

bool select_voice(const char *name) {
    if (selected_voice[0] != '\0' && std::strcmp(selected_voice, name) == 0) {
        return true;
    }
    forget_selected_voice();
    if (espeak_SetVoiceByName(name) != EE_OK) {
        return false;
    }
    if (std::strlen(name) < sizeof selected_voice) {
        std::memcpy(selected_voice, name, std::strlen(name) + 1);
    }
    return true;
}

bool is_directory(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// espeak-ng reads its data from PATH/espeak-ng-data when that directory
// exists, and from PATH itself otherwise.
bool holds_espeak_data(const char *path) {
    char data_dir[MAX_DATA_PATH + 32];
    std::snprintf(data_dir, sizeof data_dir, "%s/espeak-ng-data", path);
    const char *dir = is_directory(data_dir) ? data_dir : path;
    for (const char *name : REQUIRED_DATA_FILES) {
        char file[sizeof data_dir + 32];
        std::snprintf(file, sizeof file, "%s/%s", dir, name);
        if (!is_regular_file(file)) {
            return false;
        }
    }
    return true;
}

bool data_path_usable(const char *path) {
    if (path == nullptr) {
        return true;
    }
    if (std::strlen(path) > MAX_DATA_PATH) {
        log_error("espeak-ng data path too long (at most %zu bytes): %s\n", MAX_DATA_PATH, path);
        return false;
    }
    if (!is_directory(path) || !holds_espeak_data(path)) {
        log_error("No espeak-ng data in %s\n", path);
        return false;
    }
    return true;
}

bool resident_matches(const char *path) {
    if (!espeak_resident) {
        return false;
    }
    if (path == nullptr) {
        return resident_with_default_path;
    }
    return !resident_with_default_path && std::strcmp(resident_data_path, path) == 0;
}

void remember_resident_path(const char *path) {
    espeak_resident = true;
    resident_with_default_path = path == nullptr;
    if (path != nullptr) {
        std::snprintf(resident_data_path, sizeof resident_data_path, "%s", path);
    }
}

// Voice names come from configuration files. Besides the variant overflow,
// a name can make espeak-ng read variant files outside its data (a ".."
// component) or start the external mbrola program ("mb-" voices); such names
// are refused like unknown voices.
bool voice_name_acceptable(const char *name) {
    if (name == nullptr || std::strncmp(name, "mb-", 3) == 0 || std::strstr(name, "..") != nullptr) {
        return false;
    }
    const char *variant = std::strchr(name, '+');
    return variant == nullptr || std::strlen(variant + 1) <= MAX_VARIANT_NAME;
}

bool is_dropped_character(int32_t c) { return c == ZERO_WIDTH_JOINER || c == BYTE_ORDER_MARK; }

}  // namespace

int append_clause_phonemes(const char *phonemes, int32_t *out, int count, int max_codepoints) {
    const auto *pos = reinterpret_cast<const unsigned char *>(phonemes);
    bool in_parenthesis = false;
    while (*pos != 0) {
        int32_t c = 0;
        pos += decode_utf8(pos, &c);
        if (in_parenthesis) {
            in_parenthesis = c != ')';
        } else if (c == '(') {
            in_parenthesis = true;
        } else if (is_dropped_character(c)) {
            continue;
        } else if (count < max_codepoints) {
            out[count++] = c;
        }
    }
    return count;
}

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API int phonemize_init(const char *espeak_data_path) {
    if (espeak_initialized) {
        return 0;
    }
    if (!data_path_usable(espeak_data_path)) {
        return -1;
    }
    if (resident_matches(espeak_data_path)) {
        espeak_initialized = 1;
        return 0;
    }
    const int result = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, espeak_data_path, 0);
    ++espeak_initialize_calls;
    forget_selected_voice();
    if (result < 0) {
        log_error("Failed to initialize espeak-ng (code %d)\n", result);
        return -1;
    }
    remember_resident_path(espeak_data_path);
    espeak_initialized = 1;
    return 0;
}

VELTO_API void phonemize_terminate(void) {
    if (!espeak_initialized) {
        return;
    }
    if (espeak_initialize_calls == 1) {
        espeak_Terminate();
        espeak_resident = false;
        forget_selected_voice();
    }
    espeak_initialized = 0;
}

VELTO_API int phonemize_text(const char *voice_name, const char *text, int32_t *out_codepoints, int max_codepoints) {
    if (!espeak_initialized) {
        log_error("espeak-ng not initialized\n");
        return -1;
    }
    if (!voice_name_acceptable(voice_name) || !select_voice(voice_name)) {
        log_error("Failed to set espeak voice: %s\n", voice_name ? voice_name : "(null)");
        return -1;
    }
    if (text == nullptr) {
        return 0;
    }
    if (out_codepoints == nullptr) {
        max_codepoints = 0;
    }

    char copy[TEXT_COPY_SIZE];
    const size_t length = strnlen(text, TEXT_COPY_SIZE - 1);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    guard_espeak_text(copy, static_cast<int>(length), TEXT_COPY_SIZE, voice_name);

    const void *cursor = copy;
    int count = 0;
    while (cursor != nullptr && *static_cast<const char *>(cursor) != '\0') {
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
        if (phonemes == nullptr || phonemes[0] == '\0') {
            continue;
        }
        count = append_clause_phonemes(phonemes, out_codepoints, count, max_codepoints);
    }
    return count;
}

}  // extern "C"
