/* Records espeak-ng reading utterances, with the position of every phoneme,
 * for the generator of the bundled voice (tools/make_bundled_voice.py).
 *
 *   espeak_record <utterances.txt> <audio.raw> <events.txt> [pitch] [range]
 *
 * Each line of utterances.txt is spoken on its own. audio.raw receives the
 * 16-bit native-endian samples of all of them, one after the other.
 * events.txt receives, per utterance:
 *   U <first sample> <sample count>
 *   T <phonemes as the library's phonemizer sees them (IPA, clauses joined)>
 *   P <sample offset within the utterance> <IPA of the phoneme, or nothing for a pause>
 * A pitch range of 0 makes the speech monotone, so that units cut from
 * different words join without pitch jumps. */
#include <espeak-ng/speak_lib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE *g_audio;
static FILE *g_events;
static long g_total;     /* samples written over all utterances */
static long g_utterance; /* first sample of the current utterance */
static int g_failed;

static int on_synth(short *wav, int count, espeak_EVENT *events) {
    for (espeak_EVENT *e = events; e && e->type != espeakEVENT_LIST_TERMINATED; e++) {
        if (e->type == espeakEVENT_PHONEME) {
            char name[9];
            memcpy(name, e->id.string, 8);
            name[8] = '\0';
            fprintf(g_events, "P %d %s\n", e->sample, name);
        }
    }
    if (wav && count > 0) {
        if (fwrite(wav, sizeof(short), (size_t)count, g_audio) != (size_t)count) {
            g_failed = 1;
        }
        g_total += count;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: espeak_record <utterances.txt> <audio.raw> <events.txt> [pitch] [range]\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "r");
    g_audio = fopen(argv[2], "wb");
    g_events = fopen(argv[3], "w");
    if (!in || !g_audio || !g_events) {
        fprintf(stderr, "espeak_record: cannot open %s\n", !in ? argv[1] : !g_audio ? argv[2] : argv[3]);
        return 1;
    }
    int options = espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_PHONEME_IPA;
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, NULL, options) < 0 || espeak_SetVoiceByName("en-us") != EE_OK) {
        fprintf(stderr, "espeak_record: espeak-ng could not start with voice en-us\n");
        return 1;
    }
    if (argc > 4) {
        espeak_SetParameter(espeakPITCH, atoi(argv[4]), 0);
    }
    if (argc > 5) {
        espeak_SetParameter(espeakRANGE, atoi(argv[5]), 0);
    }
    espeak_SetSynthCallback(on_synth);

    char line[4096];
    while (fgets(line, sizeof line, in)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (!line[0]) {
            continue;
        }
        fputs("T ", g_events);
        const void *cursor = line;
        while (cursor) {
            const char *clause = espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
            if (clause) {
                fputs(clause, g_events);
            }
        }
        fputc('\n', g_events);
        g_utterance = g_total;
        if (espeak_Synth(line, strlen(line) + 1, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, NULL, NULL) != EE_OK) {
            fprintf(stderr, "espeak_record: espeak-ng could not speak: %s\n", line);
            return 1;
        }
        fprintf(g_events, "U %ld %ld\n", g_utterance, g_total - g_utterance);
    }
    espeak_Terminate();
    fclose(in);
    if (fclose(g_audio) != 0 || fclose(g_events) != 0 || g_failed) {
        fprintf(stderr, "espeak_record: writing the recording failed\n");
        return 1;
    }
    return 0;
}
