// Fuzzes phonemize_text with the installed espeak-ng. espeak-ng itself is
// not instrumented: its stack protector and FORTIFY checks abort the process,
// and libFuzzer reports the abort as a crash, so every abort is a finding the
// guard has to absorb. Run with -fork=N -ignore_crashes=1 to keep fuzzing
// after a finding.
//
// The espeak-ng voice comes from -voice=NAME on the command line or from
// VELTO_FUZZ_VOICE (default en-us).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velto.h"

namespace {

constexpr size_t MAX_TEXT = 8191;
char g_voice[64] = "en-us";
char g_text[MAX_TEXT + 1];
int32_t g_codepoints[MAX_SYNTH_SYMBOLS];

void choose_voice(int argc, char **argv) {
    const char *voice = std::getenv("VELTO_FUZZ_VOICE");
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-voice=", 7) == 0) {
            voice = argv[i] + 7;
        }
    }
    if (voice != nullptr && voice[0] != '\0') {
        std::snprintf(g_voice, sizeof g_voice, "%s", voice);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    choose_voice(*argc, *argv);
    if (phonemize_init(nullptr) != 0) {
        std::fprintf(stderr, "fuzz_phonemize: espeak-ng does not start\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
