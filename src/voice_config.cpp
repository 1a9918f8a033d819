// The voice configuration schema: which members of the file fill which
// fields of the record, and the file input.
//
// The reader holds the whole file in one buffer, walks it once with the JSON
// scanner and fills the caller's record in place. It is strict only at the
// start (the text must begin with an object); after that it reads as far as
// the text lets it and keeps the defaults for the rest.

#include "voice_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "json_scan.h"
#include "log.h"
#include "malloc_ptr.h"
#include "utf8.h"

namespace velto {
namespace {

constexpr int TOP_KEY_SIZE = 128;
constexpr int SETTINGS_KEY_SIZE = 64;
constexpr int PHONEME_KEY_SIZE = 16;

// Integers in the file are read with strtol and keep their low 32 bits;
// whatever else stands in the same word (a fraction, an exponent) is passed.
const char *read_int32(const char *pos, int32_t *out) {
    const locale_t c = c_locale();
    const long value = c != nullptr ? strtol_l(pos, nullptr, 10, c) : std::strtol(pos, nullptr, 10);
    *out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return token_end(pos);
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An id as strtoll in base 10 reads it. Plain decimals (an optional minus
// and up to 18 digits, which cannot overflow) are converted here, everything
// else by strtoll itself; *digits_end is where the digits converted here end,
// or pos.
int64_t read_id(const char *pos, const char **digits_end) {
    constexpr int MAX_PLAIN_DIGITS = 18;
    const bool negative = *pos == '-';
    const char *first = negative ? pos + 1 : pos;
    const char *p = first;
    uint64_t value = 0;
    while (p - first < MAX_PLAIN_DIGITS && is_digit(*p)) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p > first && !is_digit(*p)) {
        *digits_end = p;
        const auto magnitude = static_cast<int64_t>(value);
        return negative ? -magnitude : magnitude;
    }
    *digits_end = pos;
    const locale_t c = c_locale();
    return c != nullptr ? strtoll_l(pos, nullptr, 10, c) : std::strtoll(pos, nullptr, 10);
}

// The value readers, chosen by the type of the field they fill.
const char *read_into(const char *pos, char (&text)[sizeof(model_config::espeak_voice)]) {
    return parse_string(pos, text, sizeof text);
}
const char *read_into(const char *pos, float &number) { return parse_float(pos, &number); }
const char *read_into(const char *pos, int32_t &integer) { return read_int32(pos, &integer); }

template <auto field>
const char *read_field(const char *pos, model_config *config) {
    return read_into(pos, config->*field);
}

// Where a setting stands: directly in the top-level object, or in one of the
// objects named in SECTIONS.
enum class section { top, espeak, inference, audio };

struct section_name {
    section id;
    const char *name;
};

constexpr section_name SECTIONS[] = {
    {section::espeak, "espeak"},
    {section::inference, "inference"},
    {section::audio, "audio"},
};

// One setting of the file: where it stands, its key, and the field it fills.
// A reader that gives nullptr (a voice that is not a string) ends the reading.
struct setting {
    section where;
    const char *key;
    const char *(*read)(const char *pos, model_config *config);
};

constexpr setting SETTINGS[] = {
    {section::espeak, "voice", read_field<&model_config::espeak_voice>},
    {section::inference, "noise_scale", read_field<&model_config::noise_scale>},
    {section::inference, "length_scale", read_field<&model_config::length_scale>},
    {section::inference, "noise_w", read_field<&model_config::noise_w>},
    {section::audio, "sample_rate", read_field<&model_config::sample_rate>},
    {section::top, "num_speakers", read_field<&model_config::num_speakers>},
};

// Reads one member's value by the table; members it does not name are
// skipped whatever their value. nullptr ends the reading.
const char *read_setting(section where, const char *key, const char *pos, model_config *config) {
    for (const setting &s : SETTINGS) {
        if (s.where == where && std::strcmp(key, s.key) == 0) {
            return s.read(pos, config);
        }
    }
    return skip_value(pos);
}

// Reads "espeak", "inference" or "audio" from its '{'.
const char *read_section(section where, const char *pos, model_config *config) {
    char key[SETTINGS_KEY_SIZE];
    return scan_members(
        pos, key, sizeof key, trailing_comma::accepted,
        [where, config](const char *name, const char *value) { return read_setting(where, name, value, config); });
}

// Reads the id array of the entry being filled, from its '['. Returns where
// the array ends: after the ']', or the end of the text.
const char *read_ids(const char *pos, phoneme_id_entry *entry) {
    if (const char *end = enter_container(pos, ']')) {
        return end;
    }
    for (;;) {
        pos = skip_space(pos);
        if (entry->num_ids < MAX_IDS_PER_PHONEME) {
            entry->ids[entry->num_ids++] = read_id(pos, &pos);
        }
        while (*pos != ',' && *pos != ']' && *pos != '\0') {
            ++pos;
        }
        if (*pos == ']') {
            return pos + 1;
        }
        if (*pos == '\0') {
            return pos;
        }
        ++pos;
        if (*pos == '\0') {
            return pos;
        }
    }
}

// Reads one member of "phoneme_id_map": an entry keyed by the first
// character of its key.
const char *read_phoneme_entry(const char *key, const char *pos, model_config *config) {
    if (config->num_phonemes >= MAX_PHONEME_MAP) {
        return skip_value(pos);
    }
    phoneme_id_entry &entry = config->phoneme_id_map[config->num_phonemes];
    std::memset(&entry, 0, sizeof entry);
    decode_utf8(reinterpret_cast<const unsigned char *>(key), &entry.codepoint);
    if (*pos != '[') {
        // A value that is no id list ends the whole reading; the entry still
        // counts, without ids.
        ++config->num_phonemes;
        return nullptr;
    }
    pos = read_ids(pos, &entry);
    ++config->num_phonemes;
    return pos;
}

const char *read_phoneme_map(const char *pos, model_config *config) {
    char key[PHONEME_KEY_SIZE];
    return scan_members(pos, key, sizeof key, trailing_comma::accepted, [config](const char *name, const char *value) {
        return read_phoneme_entry(name, value, config);
    });
}

// Reads one top-level member's value. The section names and
// "phoneme_id_map" count only when their value is an object.
const char *read_top_level(const char *key, const char *pos, model_config *config) {
    if (*pos == '{') {
        if (std::strcmp(key, "phoneme_id_map") == 0) {
            return read_phoneme_map(pos, config);
        }
        for (const section_name &s : SECTIONS) {
            if (std::strcmp(key, s.name) == 0) {
                return read_section(s.id, pos, config);
            }
        }
    }
    return read_setting(section::top, key, pos, config);
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Reads up to length bytes; returns how many arrived (fewer when the file
// shrank or a read failed).
size_t read_all(int fd, char *buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, buffer + got, length - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

void reset_model_config(model_config *config) {
    std::memset(config, 0, sizeof *config);
    constexpr char DEFAULT_VOICE[] = "en-us";
    std::memcpy(config->espeak_voice, DEFAULT_VOICE, sizeof DEFAULT_VOICE);
    config->noise_scale = 0.667f;
    config->length_scale = 1.0f;
    config->noise_w = 0.8f;
    config->sample_rate = 22050;
}

int parse_model_config_text(const char *text, model_config *config) {
    // Editors on some systems start UTF-8 files with a byte-order mark; it
    // carries nothing for a file that is UTF-8 by definition.
    constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    if (std::strncmp(text, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK - 1) == 0) {
        text += sizeof BYTE_ORDER_MARK - 1;
    }
    const char *pos = skip_space(text);
    if (*pos != '{') {
        return -1;
    }
    // Whatever the walk gives, the record holds what was read before it ended.
    char key[TOP_KEY_SIZE];
    scan_members(pos, key, sizeof key, trailing_comma::accepted,
                 [config](const char *name, const char *value) { return read_top_level(name, value, config); });
    return 0;
}

}  // namespace velto

extern "C" {

VELTO_API int parse_model_config(const char *path, model_config *config) {
    if (config == nullptr) {
        velto::log_error("Cannot read config: no record given\n");
        return -1;
    }
    velto::reset_model_config(config);
    if (path == nullptr) {
        velto::log_error("Cannot read config: no path given\n");
        return -1;
    }
    // Non-blocking, so that opening a pipe without a writer cannot hang; it
    // is refused below like every file whose length a seek cannot tell.
    const velto::fd_closer file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        velto::log_error("Cannot open config: %s\n", path);
        return -1;
    }
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        velto::log_error("Config is not a regular file: %s\n", path);
        return -1;
    }
    const auto length = static_cast<size_t>(info.st_size);
    velto::malloc_ptr<char> text(static_cast<char *>(std::malloc(length + 1)));
    if (!text) {
        return -1;
    }
    const size_t got = velto::read_all(file.fd, text.get(), length);
    text.get()[got] = '\0';
    return velto::parse_model_config_text(text.get(), config);
}

}  // extern "C"
