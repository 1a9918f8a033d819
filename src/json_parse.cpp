// Voice configuration: the record's defaults, phoneme-map lookup, a lenient
// JSON scanner and the configuration file reader.
//
// The scanner walks NUL-terminated text once, front to back, without
// allocating; the reader holds the whole file in one buffer and fills the
// caller's record in place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "json_parse_internal.h"
#include "log.h"
#include "utf8.h"
#include "velto.h"

namespace velto {
namespace {

// Nested objects and arrays are skipped by recursion; beyond this depth the
// value counts as unskippable so hostile input cannot exhaust the stack.
constexpr int MAX_SKIP_DEPTH = 256;

constexpr int TOP_KEY_SIZE = 128;
constexpr int SETTINGS_KEY_SIZE = 64;
constexpr int PHONEME_KEY_SIZE = 16;

// Only these four bytes are stepped over between tokens; the locale's wider
// isspace() class decides where a bare word ends.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_space(const char *pos) {
    // Pretty-printed files hold long runs of indentation; strspn takes those
    // many bytes at a time, while single separators stay out of its way.
    if (!is_json_space(pos[0])) {
        return pos;
    }
    if (!is_json_space(pos[1])) {
        return pos + 1;
    }
    return pos + 2 + std::strspn(pos + 2, " \t\n\r");
}

bool ends_token(char c) {
    return c == '\0' || c == ',' || c == ']' || c == '}' || std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char *token_end(const char *pos) {
    while (!ends_token(*pos)) {
        ++pos;
    }
    return pos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of the up to four bytes after "\u", as strtoul in base 16 reads
// them; four plain hex digits (the usual case) are converted directly.
uint32_t unicode_escape_value(const char *digits, int count) {
    if (count == 4) {
        uint32_t value = 0;
        int i = 0;
        for (; i < 4; ++i) {
            const int d = hex_digit(digits[i]);
            if (d < 0) {
                break;
            }
            value = (value << 4) | static_cast<uint32_t>(d);
        }
        if (i == 4) {
            return value;
        }
    }
    char buffer[5] = {};
    std::memcpy(buffer, digits, static_cast<size_t>(count));
    return static_cast<uint32_t>(std::strtoul(buffer, nullptr, 16));
}

// Encodes v in one to three bytes by its size; surrogates stay single units.
int encode_unicode_escape(uint32_t v, unsigned char *piece) {
    if (v <= 0x7F) {
        piece[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v <= 0x7FF) {
        piece[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        piece[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 2;
    }
    piece[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
    piece[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    piece[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 3;
}

// Where a string's content is copied: whole pieces only, always leaving room
// for the terminating zero.
class string_sink {
public:
    string_sink(char *out, int out_size) : out_(out_size > 0 ? out : nullptr), limit_(out_size - 1) {}

    void put(const unsigned char *piece, int k) {
        if (out_ != nullptr && n_ + k <= limit_) {
            std::memcpy(out_ + n_, piece, static_cast<size_t>(k));
            n_ += k;
        }
    }
    void put(char c) {
        if (out_ != nullptr && n_ < limit_) {
            out_[n_++] = c;
        }
    }
    // Plain bytes are single pieces: as many as fit are kept.
    void put_run(const char *run, long length) {
        if (out_ != nullptr && n_ < limit_) {
            const int k = length < limit_ - n_ ? static_cast<int>(length) : limit_ - n_;
            std::memcpy(out_ + n_, run, static_cast<size_t>(k));
            n_ += k;
        }
    }
    void finish() {
        if (out_ != nullptr) {
            out_[n_] = '\0';
        }
    }

private:
    char *out_;
    int limit_;
    int n_ = 0;
};

char simple_escape(char c) {
    switch (c) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        default:
            return c;
    }
}

const char *skip_value_within(const char *pos, int depth);

const char *skip_object(const char *pos, int depth) {
    pos = skip_space(pos + 1);
    if (*pos == '\0') {
        return pos;
    }
    if (*pos == '}') {
        return pos + 1;
    }
    for (;;) {
        pos = parse_string(skip_space(pos), nullptr, 0);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == ':') {
            ++pos;
        }
        pos = skip_value_within(pos, depth + 1);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == '\0') {
            return pos;
        }
        if (*pos == '}') {
            return pos + 1;
        }
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') {
                return pos;
            }
        }
    }
}

const char *skip_array(const char *pos, int depth) {
    pos = skip_space(pos + 1);
    if (*pos == '\0') {
        return pos;
    }
    if (*pos == ']') {
        return pos + 1;
    }
    for (;;) {
        const char *element = pos;
        pos = skip_value_within(pos, depth + 1);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == '\0') {
            return pos;
        }
        if (*pos == ']') {
            return pos + 1;
        }
        if (*pos == ',') {
            ++pos;
            if (*pos == '\0') {
                return pos;
            }
        } else if (pos == element) {
            // A '}' or a vertical tab or form feed where an element should
            // begin: nothing can be skipped, and retrying would never end.
            return nullptr;
        }
    }
}

const char *skip_value_within(const char *pos, int depth) {
    pos = skip_space(pos);
    switch (*pos) {
        case '\0':
            return pos;
        case '"':
            return parse_string(pos, nullptr, 0);
        case '{':
            return depth < MAX_SKIP_DEPTH ? skip_object(pos, depth) : nullptr;
        case '[':
            return depth < MAX_SKIP_DEPTH ? skip_array(pos, depth) : nullptr;
        default:
            return token_end(pos);
    }
}

// ---- The configuration reader ---------------------------------------------

// Steps over whitespace, one optional colon and whitespace: where a member's
// value begins.
const char *member_value(const char *pos) {
    pos = skip_space(pos);
    if (*pos == ':') {
        ++pos;
    }
    return skip_space(pos);
}

// Steps over whitespace and one optional comma.
const char *after_member(const char *pos) {
    pos = skip_space(pos);
    if (*pos == ',') {
        ++pos;
    }
    return pos;
}

// Integers in the file are read with strtol and keep their low 32 bits;
// whatever else stands in the same word (a fraction, an exponent) is passed.
const char *read_int32(const char *pos, int32_t *out) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(pos, nullptr, 10)));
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
    return std::strtoll(pos, nullptr, 10);
}

enum class settings { espeak, inference, audio };

// Reads one member value of a settings object; nullptr ends the reading.
const char *read_setting(settings which, const char *key, const char *pos, model_config *config) {
    switch (which) {
        case settings::espeak:
            if (std::strcmp(key, "voice") == 0) {
                return parse_string(pos, config->espeak_voice, sizeof config->espeak_voice);
            }
            break;
        case settings::inference:
            if (std::strcmp(key, "noise_scale") == 0) {
                return parse_float(pos, &config->noise_scale);
            }
            if (std::strcmp(key, "length_scale") == 0) {
                return parse_float(pos, &config->length_scale);
            }
            if (std::strcmp(key, "noise_w") == 0) {
                return parse_float(pos, &config->noise_w);
            }
            break;
        case settings::audio:
            if (std::strcmp(key, "sample_rate") == 0) {
                return read_int32(pos, &config->sample_rate);
            }
            break;
    }
    return skip_value(pos);
}

// Reads "espeak", "inference" or "audio" from its '{'. Returns the position
// after its closing brace, or nullptr when the reading ends inside it.
const char *read_settings(settings which, const char *pos, model_config *config) {
    pos = skip_space(pos + 1);
    for (;;) {
        if (*pos == '\0') {
            return nullptr;
        }
        if (*pos == '}') {
            return pos + 1;
        }
        char key[SETTINGS_KEY_SIZE] = {};
        pos = parse_string(pos, key, sizeof key);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = read_setting(which, key, member_value(pos), config);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(after_member(pos));
    }
}

// Reads the id array of the entry being filled, from its '['. Returns where
// the array ends: after the ']', or the end of the text.
const char *read_ids(const char *pos, phoneme_id_entry *entry) {
    pos = skip_space(pos + 1);
    if (*pos == '\0') {
        return pos;
    }
    if (*pos == ']') {
        return pos + 1;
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

// Reads "phoneme_id_map" from its '{'. Returns the position after its closing
// brace, or nullptr when the reading ends inside it.
const char *read_phoneme_map(const char *pos, model_config *config) {
    pos = skip_space(pos + 1);
    for (;;) {
        if (*pos == '\0') {
            return nullptr;
        }
        if (*pos == '}') {
            return pos + 1;
        }
        char key[PHONEME_KEY_SIZE] = {};
        pos = parse_string(pos, key, sizeof key);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = member_value(pos);
        if (config->num_phonemes >= MAX_PHONEME_MAP) {
            pos = skip_value(pos);
            if (pos == nullptr) {
                return nullptr;
            }
        } else {
            phoneme_id_entry &entry = config->phoneme_id_map[config->num_phonemes];
            std::memset(&entry, 0, sizeof entry);
            decode_utf8(reinterpret_cast<const unsigned char *>(key), &entry.codepoint);
            pos = skip_space(pos);
            if (*pos != '[') {
                // A value that is no id list ends the whole reading; the
                // entry still counts, without ids.
                ++config->num_phonemes;
                return nullptr;
            }
            pos = read_ids(pos, &entry);
            ++config->num_phonemes;
        }
        pos = skip_space(after_member(pos));
    }
}

// Reads one top-level member's value; nullptr ends the reading.
const char *read_top_level_value(const char *key, const char *pos, model_config *config) {
    if (*pos == '{') {
        if (std::strcmp(key, "espeak") == 0) {
            return read_settings(settings::espeak, pos, config);
        }
        if (std::strcmp(key, "inference") == 0) {
            return read_settings(settings::inference, pos, config);
        }
        if (std::strcmp(key, "audio") == 0) {
            return read_settings(settings::audio, pos, config);
        }
        if (std::strcmp(key, "phoneme_id_map") == 0) {
            return read_phoneme_map(pos, config);
        }
    }
    if (std::strcmp(key, "num_speakers") == 0) {
        return read_int32(pos, &config->num_speakers);
    }
    return skip_value(pos);
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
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
    std::snprintf(config->espeak_voice, sizeof config->espeak_voice, "%s", "en-us");
    config->noise_scale = 0.667f;
    config->length_scale = 1.0f;
    config->noise_w = 0.8f;
    config->sample_rate = 22050;
}

const char *parse_string(const char *pos, char *out, int out_size) {
    if (*pos != '"') {
        return nullptr;
    }
    ++pos;
    string_sink sink(out, out_size);
    while (*pos != '\0' && *pos != '"') {
        if (*pos != '\\') {
            const char *run = pos;
            while (*pos != '\0' && *pos != '"' && *pos != '\\') {
                ++pos;
            }
            sink.put_run(run, pos - run);
            continue;
        }
        const char escaped = pos[1];
        if (escaped == '\0') {
            ++pos;
            break;
        }
        pos += 2;
        if (escaped == 'u') {
            int count = 0;
            while (count < 4 && pos[count] != '\0') {
                ++count;
            }
            unsigned char piece[3];
            const int k = encode_unicode_escape(unicode_escape_value(pos, count), piece);
            sink.put(piece, k);
            pos += count;
        } else {
            sink.put(simple_escape(escaped));
        }
    }
    sink.finish();
    return *pos == '"' ? pos + 1 : pos;
}

const char *parse_float(const char *pos, float *out) {
    pos = skip_space(pos);
    *out = std::strtof(pos, nullptr);
    return token_end(pos);
}

const char *skip_value(const char *pos) { return skip_value_within(pos, 0); }

int parse_model_config_text(const char *text, model_config *config) {
    const char *pos = skip_space(text);
    if (*pos != '{') {
        return -1;
    }
    pos = skip_space(pos + 1);
    while (*pos != '\0' && *pos != '}') {
        char key[TOP_KEY_SIZE] = {};
        pos = parse_string(pos, key, sizeof key);
        if (pos == nullptr) {
            break;
        }
        pos = read_top_level_value(key, member_value(pos), config);
        if (pos == nullptr) {
            break;
        }
        pos = skip_space(after_member(pos));
    }
    return 0;
}

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API int lookup_phoneme_ids(const model_config *config, int32_t codepoint, int64_t *out_ids, int max_ids) {
    if (config == nullptr || out_ids == nullptr) {
        return 0;
    }
    for (int i = 0; i < config->num_phonemes && i < MAX_PHONEME_MAP; ++i) {
        const phoneme_id_entry &entry = config->phoneme_id_map[i];
        if (entry.codepoint != codepoint) {
            continue;
        }
        int n = entry.num_ids < max_ids ? entry.num_ids : max_ids;
        n = n < MAX_IDS_PER_PHONEME ? n : MAX_IDS_PER_PHONEME;
        for (int k = 0; k < n; ++k) {
            out_ids[k] = entry.ids[k];
        }
        return n > 0 ? n : 0;
    }
    return 0;
}

VELTO_API int parse_model_config(const char *path, model_config *config) {
    if (config == nullptr) {
        velto::log_error("Cannot read config: no record given\n");
        return -1;
    }
    reset_model_config(config);
    if (path == nullptr) {
        velto::log_error("Cannot read config: no path given\n");
        return -1;
    }
    // Non-blocking, so that opening a pipe without a writer cannot hang; it
    // is refused below like every file whose length a seek cannot tell.
    const fd_closer file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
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
    std::unique_ptr<char, free_deleter> text(static_cast<char *>(std::malloc(length + 1)));
    if (!text) {
        return -1;
    }
    const size_t got = read_all(file.fd, text.get(), length);
    text.get()[got] = '\0';
    return parse_model_config_text(text.get(), config);
}

}  // extern "C"
