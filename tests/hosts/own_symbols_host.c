/* A host that defines functions of its own under the names of the library's
 * building blocks. The library must keep calling its own: the host's
 * definitions serve the host only.
 *
 *     own_symbols_host MODEL WAV_PATH
 *
 * Loads the voice, speaks to WAV_PATH and checks the file; exits 0 when the
 * library used none of the host's functions and the host's own calls still
 * reach them. */
#include <stdio.h>
#include <string.h>

#include "velto.h"

static int host_calls = 0;

int wav_write(const char *path, const int16_t *samples, size_t num_samples, int sample_rate) {
    (void)path, (void)samples, (void)num_samples, (void)sample_rate;
    ++host_calls;
    return 0; /* "success" without writing anything */
}

int parse_model_config(const char *path, model_config *config) {
    (void)path, (void)config;
    ++host_calls;
    return -1;
}

int phonemize_text(const char *voice_name, const char *text, int32_t *out_codepoints, int max_codepoints) {
    (void)voice_name, (void)text, (void)out_codepoints, (void)max_codepoints;
    ++host_calls;
    return 0;
}

int lookup_phoneme_ids(const model_config *config, int32_t codepoint, int64_t *out_ids, int max_ids) {
    (void)config, (void)codepoint, (void)out_ids, (void)max_ids;
    ++host_calls;
    return 0;
}

int phonemes_to_ids(const int32_t *codepoints, int num_codepoints, const model_config *config, int64_t *out_ids,
                    int max_ids) {
    (void)codepoints, (void)num_codepoints, (void)config, (void)out_ids, (void)max_ids;
    ++host_calls;
    return 0;
}

static int fail(const char *what) {
    const char *error = velto_get_error();
    printf("FAIL: %s%s%s\n", what, error != NULL ? ": " : "", error != NULL ? error : "");
    return 1;
}

int main(int argc, char **argv) {
    unsigned char header[44];
    long size;
    FILE *file;
    int voice;
    if (argc != 3) {
        fprintf(stderr, "usage: own_symbols_host MODEL WAV_PATH\n");
        return 2;
    }
    remove(argv[2]);
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(NULL) != 0) {
        return fail("velto_init");
    }
    voice = velto_load_voice(argv[1], NULL);
    if (voice < 0) {
        return fail("velto_load_voice");
    }
    if (velto_speak_to_file(voice, "Hello there.", argv[2]) != 0) {
        return fail("velto_speak_to_file");
    }
    velto_shutdown();
    if (host_calls != 0) {
        printf("FAIL: the library called %d of the host's functions\n", host_calls);
        return 1;
    }
    file = fopen(argv[2], "rb");
    if (file == NULL || fread(header, 1, sizeof header, file) != sizeof header) {
        return fail("no WAV file written");
    }
    fseek(file, 0, SEEK_END);
    size = ftell(file);
    fclose(file);
    if (memcmp(header, "RIFF", 4) != 0 || size <= 44) {
        return fail("the file is not a WAV with samples");
    }
    if (wav_write(argv[2], NULL, 0, 1) != 0 || host_calls != 1) {
        return fail("the host's own call did not reach its own wav_write");
    }
    printf("wrote %s: %ld bytes; the host's functions served only the host\n", argv[2], size);
    return 0;
}
