/* Compiled as C99: the public header must be valid C, and every exported
 * function must link and behave from a C caller. */
#include <stdio.h>
#include <string.h>

#include "velto.h"

/* Raised only by EXPECT; main turns it into the exit status at the end. */
static int failures = 0;

/* Adds one to the int that user_data points to for each piece delivered, so a caller can tell
   whether the stream ran the callback. The pointer must be to an int. */
static int count_pieces(const int16_t *piece_samples, size_t num_samples, size_t text_done, const velto_event *events,
                        size_t num_events, void *user_data) {
    (void)piece_samples;
    (void)num_samples;
    (void)text_done;
    (void)events;
    (void)num_events;
    ++*(int *)user_data;
    return 0;
}

/* Unlike assert, this carries on after a failure, so one run reports each broken expectation, and
   NDEBUG doesn't remove the calls inside the condition. The do/while makes it a single statement
   that is safe in an unbraced if. */
#define EXPECT(condition)                                                            \
    do {                                                                             \
        if (!(condition)) {                                                          \
            fprintf(stdout, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

int main(void) {
    model_config config;
    int64_t ids[MAX_SYNTH_SYMBOLS];
    /* Used twice: as two input letters for phonemes_to_ids, then as a four-slot output buffer for
       phonemize_text. */
    int32_t codepoints[4] = {'a', 'b', 0, 0};
    int16_t *samples = NULL;
    int count = 0;
    float *floats = NULL;
    size_t frames = 0;
    int rate = 0;

    EXPECT(strcmp(velto_version(), "1.0.0") == 0);
    /* Has to precede the first failing call, since the next line leaves an error message behind. */
    EXPECT(velto_get_error() == NULL);
    EXPECT(velto_speak_to_buffer(0, "text", &samples, &count) == -1);
    EXPECT(velto_get_error() != NULL && strcmp(velto_get_error(), "Not initialized") == 0);
    EXPECT(velto_speak_to_file(0, "text", NULL) == -1);
    EXPECT(velto_load_voice("missing.onnx", NULL) == -1);
    EXPECT(velto_get_voice_sample_rate(-1) == -1);
    EXPECT(velto_get_num_speakers(8) == -1);
    /* These return nothing, so the check is just that they come back when no voice is loaded. */
    velto_set_speed(0, 1.0f);
    velto_set_speaker(0, 1);
    velto_set_noise(0, 0.5f, 0.5f);
    velto_unload_voice(0);
    velto_free_audio(NULL);
    velto_set_log_level(VELTO_LOG_ALL);
    EXPECT(velto_get_log_level() == VELTO_LOG_ALL);
    velto_set_log_callback(NULL, NULL);
    EXPECT(velto_set_num_threads(-1) == -1);
    EXPECT(velto_set_num_threads(0) == 0);
    EXPECT(velto_get_num_threads() == 0);
    EXPECT(velto_set_session_profile(2) == -1);
    EXPECT(velto_set_session_profile(VELTO_PROFILE_FAST) == 0);
    EXPECT(velto_get_session_profile() == VELTO_PROFILE_FAST);
    /* Puts the exact profile back before velto_init below. */
    EXPECT(velto_set_session_profile(VELTO_PROFILE_EXACT) == 0);
    EXPECT(velto_prepare_forks(1) == -1);
    velto_stream_close(NULL);
    EXPECT(velto_stream_cancel(NULL) == -1);
    {
        const velto_event *events = NULL;
        size_t num_events = 0;
        int pieces = 0;
        EXPECT(velto_stream_events(NULL, &events, &num_events) == -1);
        EXPECT(velto_stream_skipped(NULL, 0, NULL, &num_events) == -1);
        /* pieces staying 0 shows that a null stream is refused without calling the callback. */
        EXPECT(velto_stream_run(NULL, count_pieces, &pieces) == -1 && pieces == 0);
        EXPECT(VELTO_EVENT_WORD == 1 && VELTO_EVENT_PHONEME == 2 && VELTO_EVENT_MARK == 3);
        EXPECT(VELTO_EVENT_ESTIMATED == 1);
    }
    EXPECT(velto_set_lexicon(0, NULL) == -1);
    EXPECT(velto_set_trailing_silence(0, 100) == -1);
    EXPECT(velto_stream_open_ssml(0, "<speak>text</speak>") == NULL);
    EXPECT(velto_speak_ssml(0, "<speak>text</speak>", &samples, &frames) == -1 && samples == NULL);
    EXPECT(velto_speak_ssml_to_file(0, "<speak>text</speak>", "/nonexistent/velto.wav") == -1);

    EXPECT(parse_model_config("/nonexistent/velto.json", &config) == -1);
    /* A failed parse still fills config with defaults, which the two lookups below rely on because
       config is declared without an initializer. */
    EXPECT(strcmp(config.espeak_voice, "en-us") == 0 && config.sample_rate == 22050);
    EXPECT(lookup_phoneme_ids(&config, 'a', ids, MAX_IDS_PER_PHONEME) == 0);
    EXPECT(phonemes_to_ids(codepoints, 2, &config, ids, MAX_SYNTH_SYMBOLS) >= 0);
    EXPECT(wav_write("/nonexistent/velto.wav", NULL, 0, 22050) == -1);
    EXPECT(wav_read_float("/nonexistent/velto.wav", &floats, &frames, &rate) == -1);
    EXPECT(phonemize_text("en-us", "hello", codepoints, 4) == -1);

    EXPECT(velto_init(NULL) == 0);
    /* A successful init clears the message left by the failures above. */
    EXPECT(velto_get_error() == NULL);
    EXPECT(velto_prepare_forks(-1) == -1);
    EXPECT(velto_prepare_forks(2) == 2);
    EXPECT(velto_prepare_forks(0) == 0);
    EXPECT(phonemize_init(NULL) == 0);
    /* The same call gave -1 before phonemize_init; now it returns 4, the full capacity of
       codepoints. */
    EXPECT(phonemize_text("en-us", "hello", codepoints, 4) == 4);
    velto_shutdown();
    phonemize_terminate();

    if (failures == 0) {
        printf("C interface works\n");
    }
    /* Returns 1 rather than the count, because POSIX keeps only the low eight bits of an exit
       status and 256 failures would read as success. */
    return failures == 0 ? 0 : 1;
}
