// Fuzzes phonemize_text: the guard in this process, espeak-ng in the
// phonemizer helper. The host must never crash, whatever the helper does;
// a helper that dies or stalls is not a failure of the host but speech lost,
// a finding for the guard. With VELTO_FUZZ_FINDINGS=DIR each such input is
// written to DIR (named after the voice and the input's hash) with the
// library's line about it in DIR/deaths.log.
//
// The espeak-ng voice comes from -voice=NAME on the command line or from
// VELTO_FUZZ_VOICE (default en-us). VELTO_FUZZ_VOICES=a,b,c instead lets the
// first byte of each input choose one of several voices.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velto.h"

namespace {

constexpr size_t MAX_TEXT = 8191;
std::vector<std::string> g_voices = {"en-us"};
const char *g_voice = "en-us";
char g_text[MAX_TEXT + 1];
int32_t g_codepoints[MAX_SYNTH_SYMBOLS];
const char *g_findings = nullptr;
const uint8_t *g_input = nullptr;
size_t g_input_size = 0;

void choose_voices(int argc, char **argv) {
    const char *voice = std::getenv("VELTO_FUZZ_VOICE");
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-voice=", 7) == 0) {
            voice = argv[i] + 7;
        }
    }
    if (voice != nullptr && voice[0] != '\0') {
        g_voices = {voice};
    }
    if (const char *list = std::getenv("VELTO_FUZZ_VOICES"); list != nullptr && list[0] != '\0') {
        g_voices.clear();
        std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            const size_t comma = std::min(all.find(',', start), all.size());
            if (comma > start) {
                g_voices.push_back(all.substr(start, comma - start));
            }
            start = comma + 1;
        }
    }
}

uint64_t hash(const uint8_t *data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    return h;
}

// Lines about a helper that died or stalled start like this.
constexpr char DEATH_LINE[] = "espeak-ng phonemizer ";

// One espeak-ng fault can end the helper on thousands of inputs; the first
// ones of each voice are kept, the rest only counted in deaths.log.
constexpr int MAX_SAVED_PER_VOICE = 300;
std::map<std::string, int> g_saved;

void on_line(int, const char *line, void *) {
    if (std::strncmp(line, DEATH_LINE, sizeof DEATH_LINE - 1) != 0 || g_findings == nullptr) {
        return;
    }
    char path[4096];
    if (g_saved[g_voice]++ < MAX_SAVED_PER_VOICE) {
        std::snprintf(path, sizeof path, "%s/%s-%016llx.txt", g_findings, g_voice,
                      static_cast<unsigned long long>(hash(g_input, g_input_size)));
        if (FILE *f = std::fopen(path, "wb")) {
            std::fwrite(g_text, 1, std::strlen(g_text), f);
            std::fclose(f);
        }
    }
    std::snprintf(path, sizeof path, "%s/deaths.log", g_findings);
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%016llx\t%s", g_voice, static_cast<unsigned long long>(hash(g_input, g_input_size)), line);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    choose_voices(*argc, *argv);
    g_findings = std::getenv("VELTO_FUZZ_FINDINGS");
    velto_set_log_callback(on_line, nullptr);
    if (phonemize_init(nullptr) != 0) {
        std::fprintf(stderr, "fuzz_phonemize: espeak-ng does not start\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_input = data;
    g_input_size = size;
    if (g_voices.size() > 1) {
        if (size == 0) {
            return 0;
        }
        g_voice = g_voices[data[0] % g_voices.size()].c_str();
        ++data;
        --size;
    } else {
        g_voice = g_voices[0].c_str();
    }
    // Longer input would only repeat the cut phonemize_text makes itself.
    const size_t length = size < MAX_TEXT ? size : MAX_TEXT;
    std::memcpy(g_text, data, length);
    g_text[length] = '\0';
    const int count = phonemize_text(g_voice, g_text, g_codepoints, MAX_SYNTH_SYMBOLS);
    if (count < -1 || count > MAX_SYNTH_SYMBOLS) {
        std::abort();
    }
    return 0;
}
