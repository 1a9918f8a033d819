/*
 * velto: a small offline text-to-speech library.
 *
 * Text goes through espeak-ng to IPA phonemes, through the voice's phoneme map
 * to model ids, through an ONNX acoustic model to float audio, and is
 * peak-normalised to 16-bit mono PCM.
 *
 * Threads: every function may be called from any thread at the same time, on
 * the same voice or on different ones (espeak-ng runs in helper processes, one
 * per concurrent caller). velto_shutdown, velto_unload_voice and a load into
 * the same slot wait for the calls already running on what they release;
 * calls that start later fail with the usual message ("Not initialized",
 * "Invalid voice_id: %d"), and a stream left open on an unloaded voice fails
 * on every call. velto_get_error returns the calling thread's last error. The
 * per-voice setters take effect from the next piece, for calls and open
 * streams alike; speed, noise scale and noise width are read together, never
 * torn. The log callback may be called from any thread, one whole line at a
 * time. fork() in another thread during a call leaves the child no lock held.
 * One stream is used by one thread at a time, except velto_stream_cancel.
 *
 * Usage:
 *
 *     if (velto_init(NULL) != 0) { fprintf(stderr, "%s\n", velto_get_error()); return 1; }
 *     int voice = velto_load_voice("voice.onnx", NULL);      // reads voice.onnx.json
 *     if (voice < 0) { fprintf(stderr, "%s\n", velto_get_error()); velto_shutdown(); return 1; }
 *     int16_t *samples = NULL;
 *     int count = 0;
 *     if (velto_speak_to_buffer(voice, "Hello there.", &samples, &count) == 0) {
 *         // count samples at velto_get_voice_sample_rate(voice) Hz
 *         velto_free_audio(samples);
 *     }
 *     velto_speak_to_file(voice, "Hello there.", "hello.wav");
 *     velto_shutdown();
 *
 * Results: functions that can fail return 0 on success and -1 on failure,
 * unless their comment says they return a count or an id. The velto_* calls
 * record a message for velto_get_error(); the building blocks below them print
 * a line on standard error instead. Progress and error lines go to standard
 * error, each engine line starting with "[velto] ".
 *
 * Valid in C99 and C++.
 */
#ifndef VELTO_H
#define VELTO_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELTO_BUILDING_LIBRARY)
#define VELTO_API __attribute__((visibility("default")))
#else
#define VELTO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Capacities, fixed at compile time. */
enum {
    MAX_VOICES = 8,          /* voices loaded at once; voice ids are 0..7 */
    MAX_PHONEME_MAP = 512,   /* entries of one phoneme map */
    MAX_IDS_PER_PHONEME = 8, /* model ids of one phoneme map entry */
    MAX_SYNTH_SYMBOLS = 4096 /* code points, and ids, of one synthesis */
};

/* One phoneme map entry: the model ids of one phoneme character. */
typedef struct phoneme_id_entry {
    int32_t codepoint;                /* the phoneme character */
    int64_t ids[MAX_IDS_PER_PHONEME]; /* only the first num_ids count */
    int32_t num_ids;                  /* 0..MAX_IDS_PER_PHONEME */
} phoneme_id_entry;

/* Everything velto knows about a voice apart from its model. A plain value:
 * no pointers, no heap memory; it may be copied or zeroed as a block. */
typedef struct model_config {
    char espeak_voice[64]; /* espeak-ng voice name, NUL-terminated */
    float noise_scale;     /* default noise scale */
    float length_scale;    /* default length scale (speed) */
    float noise_w;         /* default noise width */
    int32_t sample_rate;   /* Hz of the model's output */
    phoneme_id_entry phoneme_id_map[MAX_PHONEME_MAP];
    int32_t num_phonemes; /* entries in use, from index 0 */
    int32_t num_speakers; /* speakers of the model; 0 when unknown */
} model_config;

/* ---- Library lifecycle ------------------------------------------------- */

/* The library's version, "1.0.0". Static text: do not free it. */
VELTO_API const char *velto_version(void);

/* The message of the calling thread's latest failed velto_init,
 * velto_load_voice, velto_speak_to_buffer or velto_speak_to_file (or of the
 * calls that speak text of any length, below), or NULL when that call
 * succeeded (or none was made). The text is managed by the library: do not
 * free it; it is overwritten by this thread's next of those calls, and no
 * other thread's call touches it. */
VELTO_API const char *velto_get_error(void);

/* Starts the library: espeak-ng with its data in espeak_data_path (NULL for
 * espeak-ng's default) and ONNX Runtime. Returns 0, or -1 with a message
 * (also when already initialised). May be called again after velto_shutdown. */
VELTO_API int velto_init(const char *espeak_data_path);

/* Unloads a voice and frees its slot. An invalid or free id does nothing. */
VELTO_API void velto_unload_voice(int voice_id);

/* Unloads every voice and stops espeak-ng and ONNX Runtime. Safe to call in
 * any state, any number of times. Buffers already returned stay valid. */
VELTO_API void velto_shutdown(void);

/* ---- Voices ------------------------------------------------------------ */

/* Loads the ONNX model at model_path with the JSON configuration at
 * config_path (NULL: model_path + ".json") into the first free slot. Returns
 * the voice id (0..7), or -1 with a message. Refused: a model path that
 * names something other than a regular file, and a configuration whose
 * sample rate, as the reader gives it, lies outside 1000 to 768000 Hz (a
 * string, null or a non-integer sample rate reads as 0 or its leading
 * digits). */
VELTO_API int velto_load_voice(const char *model_path, const char *config_path);

/* The voice's sample rate in Hz, or -1 for an id that names no loaded voice. */
VELTO_API int velto_get_voice_sample_rate(int voice_id);

/* The voice's number of speakers (at least 1), or -1 for an invalid id. */
VELTO_API int velto_get_num_speakers(int voice_id);

/* Sets the length scale used instead of the configuration's (greater is
 * slower); a value of 0 or less, or NaN, returns to the configuration's.
 * Takes effect from the next synthesis (a stream's next piece); an invalid
 * id does nothing. */
VELTO_API void velto_set_speed(int voice_id, float speed);

/* Selects the speaker of a multi-speaker voice; -1 selects none. Ignored by
 * voices with fewer than two speakers; an invalid voice id does nothing. */
VELTO_API void velto_set_speaker(int voice_id, int speaker_id);

/* Sets the noise scale and noise width used instead of the configuration's;
 * each value of 0 or less, or NaN, returns to the configuration's. An invalid
 * id does nothing. */
VELTO_API void velto_set_noise(int voice_id, float noise_scale, float noise_w);

/* ---- Speaking ---------------------------------------------------------- */

/* Speaks text (UTF-8, not empty) with a loaded voice. On success returns 0,
 * *out_samples receives a new buffer of *out_num_samples 16-bit mono samples
 * at the voice's sample rate, which the caller releases with
 * velto_free_audio; the buffer is never NULL, even when empty. On failure
 * returns -1 with a message; after a failed argument check the outputs are
 * unchanged, after a later failure they are NULL and 0. Very long texts are
 * spoken cut to 4096 phonemes. */
VELTO_API int velto_speak_to_buffer(int voice_id, const char *text, int16_t **out_samples, int *out_num_samples);

/* Releases a buffer returned by velto_speak_to_buffer (it is free()). NULL
 * does nothing. May be called before or after the voice is unloaded. */
VELTO_API void velto_free_audio(int16_t *samples);

/* Speaks text into a mono 16-bit WAV file at wav_path (overwritten if it
 * exists) at the voice's sample rate. Returns 0, or -1 with a message. */
VELTO_API int velto_speak_to_file(int voice_id, const char *text, const char *wav_path);

/* ---- Host controls -------------------------------------------------------
 * Additions for hosts that embed the library. Left unused, the library
 * behaves exactly as described above. They may be called before velto_init
 * and in any state; they never touch velto_get_error(). */

/* Levels of the library's lines on standard error, for velto_set_log_level. */
enum {
    VELTO_LOG_OFF = 0,    /* nothing */
    VELTO_LOG_ERRORS = 1, /* only error lines ("[velto] ERROR: ..." and the building blocks' failures) */
    VELTO_LOG_ALL = 2     /* every line: progress and errors (the default) */
};

/* Sets which lines the library writes. A level outside 0..2 is ignored.
 * Without a call the level comes from the environment variable
 * VELTO_LOG_LEVEL ("off" or "0", "errors" or "1", "all" or "2"), else
 * VELTO_LOG_ALL. */
VELTO_API void velto_set_log_level(int level);

/* The level in force (VELTO_LOG_OFF, VELTO_LOG_ERRORS or VELTO_LOG_ALL). */
VELTO_API int velto_get_log_level(void);

/* Receives one line of the library's output: level is VELTO_LOG_ERRORS for
 * error lines and VELTO_LOG_ALL for progress lines; line is the whole line
 * with its trailing newline, valid only during the call. The callback must
 * not call into velto. */
typedef void (*velto_log_fn)(int level, const char *line, void *user_data);

/* Routes the library's lines that pass the level to callback instead of
 * standard error; NULL returns them to standard error. */
VELTO_API void velto_set_log_callback(velto_log_fn callback, void *user_data);

/* Sets the number of threads ONNX Runtime uses inside one model run, for the
 * voices loaded after this call. 0 (the default) keeps ONNX Runtime's own
 * choice; 1 or more also stops idle threads from spinning between runs. A
 * number above the CPUs the process may use is taken as that many.
 * Without a call the number comes from the environment variable
 * VELTO_NUM_THREADS, else 0. Returns 0, or -1 for a negative number. */
VELTO_API int velto_set_num_threads(int num_threads);

/* The thread count in force for the next voice load: the velto_set_num_threads
 * value, else VELTO_NUM_THREADS as velto reads it (a whole decimal number
 * from 0 to INT_MAX; anything else counts as unset), else 0 (ONNX Runtime's
 * own choice). Reads the variable again on every call until the host sets
 * the number. */
VELTO_API int velto_get_num_threads(void);

/* How ONNX Runtime runs the voices' models. */
enum {
    VELTO_PROFILE_EXACT = 0, /* the graph as written, no memory arena or plans (the default) */
    VELTO_PROFILE_FAST = 1   /* optimised graph, CPU arena and memory plans, the arena shrunk
                                after each long piece (256 ids or more) and after the last
                                piece of a stream that long in all: about twice as fast
                                on a neural voice's long pieces, as fast on clauses, audio
                                equal to EXACT's within rounding (60 dB or better) */
};

/* Sets the profile for the voices loaded after this call; loaded voices keep
 * theirs. Without a call the profile comes from the environment variable
 * VELTO_PROFILE ("fast" or "exact"; anything else is EXACT), so, like
 * VELTO_NUM_THREADS, the variable changes the session options of a host that
 * makes no call. Returns 0, or -1 for an unknown profile (nothing changes). */
VELTO_API int velto_set_session_profile(int profile);

/* The profile in force for the next voice load: the velto_set_session_profile
 * value, else VELTO_PROFILE as above (read again on every call until the host
 * sets one), else VELTO_PROFILE_EXACT. */
VELTO_API int velto_get_session_profile(void);

/* Starts count phonemizer helpers (at most 256) ahead for the child
 * processes this process is about to fork, such as a pool of workers that
 * speak with the voices loaded here. A child's first call that phonemizes
 * takes one of them instead of starting a helper of its own, which saves that
 * call the helper's start and its espeak-ng voice selection (several
 * milliseconds): each helper selects ahead the espeak-ng voice of the voice
 * loaded last, or, when none is loaded yet, of the next one loaded while no
 * child holds it (a voice the child speaks in otherwise is selected on its
 * first text, as always). A child that finds none left, or is forked after
 * they were let go, starts its own as before. Nothing else changes for this
 * process or its children, apart from this: a child cannot learn how a
 * helper its parent started ended, so when one fails, the child's line says
 * it "ended" rather than which signal ended it.
 * Call it after velto_init, ideally before loading the voices (the helpers
 * start while the voices load), and call it with 0 once the children are
 * forked: this process then stops holding the helpers, and one that no child
 * took ends. The helpers are children of this process; the ones that have
 * ended are collected by its later calls into velto and by velto_shutdown (a
 * host that collects every child itself may collect them too). A later call
 * lets go of the helpers of the earlier one first.
 * Returns how many helpers started (0 for 0, or when none could), or -1 when
 * the library is not initialised or count is negative. */
VELTO_API int velto_prepare_forks(int count);

/* ---- Speaking text of any length -----------------------------------------
 * velto_speak_to_buffer speaks at most 4096 phonemes as one piece. These calls
 * cut a text of any length into paragraphs (at blank lines), sentences and
 * clauses (at every , ; : and spaced dash), speak every piece with the voice,
 * and put silence after each piece but the last: 200 ms after a clause,
 * 350 ms after a sentence, 750 ms after a paragraph, times the voice's length
 * scale (kept within 0.1 to 10 for the pauses). The last piece fades out over
 * its final 25 ms and the voice's trailing silence (velto_set_trailing_silence,
 * 200 ms unless set) follows it. A piece too long for one
 * synthesis is halved until it fits, so nothing is cut off. Where the voice's
 * phoneme map has an id for the punctuation that closes a piece (, . ? ! ; :),
 * it is appended to the piece's phonemes. All pieces of one text share one
 * gain: the first piece louder than near-silence puts its peak at -3 dBFS;
 * a later piece keeps that gain, and samples it would push beyond -1 dBFS are
 * bent smoothly toward full scale instead of clipping; NaN and infinite model
 * samples become silence. A text with nothing to say (only whitespace or
 * punctuation) gives no audio and no error. Like velto_speak_to_buffer, each
 * call clears the last error first and sets it on failure, with the same
 * messages for the same faults ("Not initialized", "Invalid voice_id: %d",
 * "Empty text", "NULL output pointers", "Phonemization failed for text"). */

/* An open stream of speech; see velto_stream_open. */
typedef struct velto_stream velto_stream;

/* Opens a stream that speaks text (UTF-8, not empty; copied, so the caller's
 * text may go at once) with a loaded voice. Returns the stream, which the
 * caller closes with velto_stream_close, or NULL with a message. The stream
 * reads the voice's settings (speed, noise, speaker) as each piece is spoken. */
VELTO_API velto_stream *velto_stream_open(int voice_id, const char *text);

/* Speaks the next piece. Returns 1 with *out_samples pointing at
 * *out_num_samples samples (the piece followed by the pause after it, at the
 * voice's sample rate), 0 when the text is finished (outputs NULL and 0; again
 * on every later call), or -1 with a message (outputs NULL and 0). The samples
 * belong to the stream and stay valid until the next call on it or its close.
 * *out_text_done, when not NULL, receives how many bytes of the text have been
 * spoken so far, on every result (the whole length once finished). A failure
 * consumes nothing: once its cause is gone (espeak-ng initialised again, say),
 * the next call speaks the same piece. A stream whose voice was unloaded, or
 * whose library was shut down, fails on every call; close it. */
VELTO_API int velto_stream_next(velto_stream *stream, const int16_t **out_samples, size_t *out_num_samples,
                                size_t *out_text_done);

/* Closes a stream and frees everything it holds, at any point, also after its
 * voice was unloaded or the library shut down. NULL does nothing. */
VELTO_API void velto_stream_close(velto_stream *stream);

/* Receives the audio of velto_speak_stream piece by piece, as
 * velto_stream_next hands it out; the samples are valid only during the
 * call. Return 0 to go on, anything else to stop. The callback must not call
 * into velto. */
typedef int (*velto_audio_fn)(const int16_t *samples, size_t num_samples, size_t text_done, void *user_data);

/* Speaks text piece by piece into callback (not NULL); the first audio
 * arrives as soon as the first piece is spoken. Returns 0 when the whole text
 * was spoken, 1 when the callback stopped it, or -1 with a message (audio
 * already handed over stays handed over). */
VELTO_API int velto_speak_stream(int voice_id, const char *text, velto_audio_fn callback, void *user_data);

/* Speaks text of any length into a new buffer, as the stream would: returns
 * 0 with *out_samples and *out_num_samples set (release the buffer with
 * velto_free_audio; never NULL, even when empty), or -1 with a message and
 * the outputs that are not NULL set to NULL and 0. */
VELTO_API int velto_speak_text(int voice_id, const char *text, int16_t **out_samples, size_t *out_num_samples);

/* Speaks text of any length into a mono 16-bit WAV file at wav_path
 * (overwritten if it exists) at the voice's sample rate, as the stream would.
 * Returns 0, or -1 with a message ("wav_path is NULL", "Failed to write WAV
 * file: %s", or any of the stream's). */
VELTO_API int velto_speak_text_to_file(int voice_id, const char *text, const char *wav_path);

/* The voice's lexicon: a UTF-8 file of one word and its IPA per line ("velto
 * ˈvɛltoʊ"; '#' starts a comment line), at most 8 MiB. The streams and the
 * SSML calls opened afterwards say the words it knows with its IPA, straight
 * to the phoneme map; velto_speak_to_buffer and velto_speak_to_file do not
 * use it. A word matches whole (never inside another), through the
 * punctuation at its ends (. , ; : ! ? quotes, brackets); one written in
 * lower case matches in any case, one with a capital only as written.
 * path NULL removes the lexicon. Returns 0, or -1 with a message ("Invalid
 * voice_id: %d", "Cannot read lexicon: %s", "Lexicon %s: line N: ..."),
 * leaving the lexicon in force as it was. */
VELTO_API int velto_set_lexicon(int voice_id, const char *path);

/* The silence after the last piece of a stream (and of velto_speak_text and
 * the SSML calls), in milliseconds: 0 to 10000, 200 unless set; streams
 * opened afterwards use it. Returns 0, or -1 for an invalid voice or value. */
VELTO_API int velto_set_trailing_silence(int voice_id, int milliseconds);

/* ---- SSML ---------------------------------------------------------------
 * The SSML calls take a whole SSML document (UTF-8 whatever its declaration
 * says, at most 4 MiB) and speak it as the stream speaks text, with the same
 * gain, pauses, ending and messages; text_done counts bytes of the document.
 * The document is read whole before anything is spoken: markup that is not
 * well-formed, an entity declaration (none are accepted), elements nested
 * deeper than 64 or an attribute longer than 1024 bytes is refused with
 * "SSML line L, column C: ..." and nothing is spoken. Nothing outside the
 * document is ever read. What velto does with each element and attribute:
 *   speak, lang, xml:lang on any element: the language of its text (below)
 *   p, s: a paragraph's and a sentence's pause around them at least
 *   break time="500ms"|"1.5s" (held to 10 s; not scaled by the speed),
 *     strength none|x-weak (no pause), weak|medium (a clause's), strong (a
 *     sentence's), x-strong (a paragraph's): replaces the pause where it stands
 *   prosody rate x-slow .5, slow .75, medium 1, fast 1.5, x-fast 2, "50%",
 *     "+20%", "0.8" (of the enclosing rate), held to 0.25 to 4: divides the
 *     length scale; volume silent, x-soft -12 dB, soft -6 dB, medium 0,
 *     loud +3 dB, x-loud +6 dB, "+6dB": a gain after the stream's, held to
 *     +12 dB; pitch, range, contour, duration: ignored (the model has no
 *     pitch input; shifting the audio would change its voice)
 *   emphasis level strong (rate x0.85, +3 dB), moderate (x0.92, +1.5 dB),
 *     none, reduced (x1.1, -3 dB)
 *   say-as interpret-as characters|spell-out|verbatim|digits: each
 *     character read on its own; cardinal|number: as written; ordinal:
 *     English "3" as "3rd"; telephone: digits one by one, a pause between
 *     groups; date format mdy|dmy|ymd|md|dm|ym|my|d|m|y: English month
 *     names and ordinal days; other forms and languages: as written
 *   sub alias: the alias is read for its text
 *   phoneme alphabet="ipa" (or none) ph: the IPA straight to the phoneme map,
 *     past espeak-ng; other alphabets: its text is read
 *   mark name: reported at the first sample of the word after it (else
 *     where the speech before it ends, or after a last break's silence);
 *     marks do not cut the text into pieces
 *   voice name: the loaded voice of that name (its model file's name without
 *     ".onnx") or else that espeak-ng voice; xml:lang, languages: a loaded
 *     voice of that espeak-ng language (the stream's own first), else the
 *     stream's voice reading with espeak-ng's voice for it; only voices of
 *     the stream's sample rate are chosen; gender, age, variant: ignored
 *   audio: its text is read, its file never fetched; desc, meta, metadata,
 *     lexicon: not read; any other element: its text is read
 * Ignored values are named in a progress line "[velto] SSML: ...". */

/* Opens a stream over an SSML document, as velto_stream_open does over text. */
VELTO_API velto_stream *velto_stream_open_ssml(int voice_id, const char *ssml);

/* Speaks an SSML document into a new buffer, as velto_speak_text does text. */
VELTO_API int velto_speak_ssml(int voice_id, const char *ssml, int16_t **out_samples, size_t *out_num_samples);

/* Speaks an SSML document into a WAV file, as velto_speak_text_to_file does text. */
VELTO_API int velto_speak_ssml_to_file(int voice_id, const char *ssml, const char *wav_path);

/* ---- Stopping a stream, and where its words are ---------------------------
 * Every piece a stream hands out comes with its events: the words it says,
 * each with its byte offset and length in the stream's text and its first
 * sample and sample count in the stream's audio (counted from the stream's
 * first sample, pauses included), and, where the timings are exact, each
 * phoneme with its sample range (for lip sync). espeak-ng gives a clause's
 * phonemes without word positions, and numbers expand ("1984" is three
 * phoneme words) while short words merge ("of the" is one), so the text's
 * words are matched to the phoneme words by their expected lengths and first
 * sounds; words merged into one phoneme word share it by their lengths. The
 * audio is the same with or without events.
 *
 * Timings are exact when the voice's model has a second output named
 * "durations": one value per id of the input, in frames (float or int64, any
 * shape of N values: [1, N], or [1, 1, N] as a VITS export gives its w_ceil).
 * A frame is the output's sample count over the sum of the durations (256
 * samples for a VITS voice, 1 for the bundled voice). A training export adds
 * it by returning its rounded-up durations beside the audio and naming that
 * output "durations". For any other model (or durations that do not give one
 * finite value of 0 or more per id), each piece's audio is spread over its
 * words in proportion to their ids, and the events are marked
 * VELTO_EVENT_ESTIMATED. */

/* Cancels a stream from any thread, also from inside velto_stream_run's
 * callback. A velto_stream_next that is running returns promptly (the model's
 * run is interrupted, the phonemizer's reply is not waited for), and it and
 * every later call return 0 with no more audio (outputs NULL and 0,
 * text_done unchanged). The owner still closes the stream, and must not close
 * it while another thread may still cancel it. Returns 0, or -1 for NULL.
 * Never touches velto_get_error(). */
VELTO_API int velto_stream_cancel(velto_stream *stream);

/* Kinds of event a piece carries. */
enum {
    VELTO_EVENT_WORD = 1,    /* a word of the text */
    VELTO_EVENT_PHONEME = 2, /* one phoneme code point (only where timings are exact) */
    VELTO_EVENT_MARK = 3     /* a named mark (SSML <mark name=...>); num_samples 0 */
};
/* Flags of an event. */
enum {
    VELTO_EVENT_ESTIMATED = 1 /* the timing is spread over the piece, not the model's */
};

typedef struct velto_event {
    int32_t kind;          /* VELTO_EVENT_* */
    int32_t flags;         /* VELTO_EVENT_ESTIMATED or 0 */
    size_t text_offset;    /* byte offset in the stream's text (for SSML: in the document) */
    size_t text_length;    /* bytes of text it covers (0 for a mark) */
    uint64_t first_sample; /* index in the stream's whole audio, counted from its first sample */
    uint64_t num_samples;  /* samples it lasts (0 for a mark) */
    const char *name;      /* a mark's name, a phoneme as UTF-8; NULL for words */
} velto_event;

/* The events of the piece that the last velto_stream_next (result 1) handed
 * out, in order of first_sample: *out_events points at *out_count events,
 * owned by the stream and valid until the next call on it or its close.
 * After a result other than 1, 0 events (and *out_events NULL). Returns 0, or
 * -1 for NULL arguments. Never touches velto_get_error(). */
VELTO_API int velto_stream_events(velto_stream *stream, const velto_event **out_events, size_t *out_count);

/* The pieces of the stream's text left out so far: each ended the phonemizer
 * on every try (whole, on a new helper, in its plainer form) or had letters
 * that gave no phonemes, and was skipped with a line while the stream went
 * on. Returns how many (-1 for a NULL stream); for index below that count,
 * *out_offset and *out_length (when not NULL) receive the bytes of the
 * index-th one in the stream's text (for SSML: none are left out). Any
 * thread that holds the stream; never touches velto_get_error(). */
VELTO_API int velto_stream_skipped(velto_stream *stream, size_t index, size_t *out_offset, size_t *out_length);

/* Receives each piece of velto_stream_run: its samples (valid only during the
 * call), text_done as velto_stream_next reports it, and its events (valid only
 * during the call). Return 0 to go on, anything else to stop. The callback may
 * call velto_stream_cancel (and nothing else of velto's). */
typedef int (*velto_piece_fn)(const int16_t *samples, size_t num_samples, size_t text_done, const velto_event *events,
                              size_t num_events, void *user_data);

/* Runs an open stream to its end into callback (not NULL): the caller already
 * holds the stream, so another thread can cancel it before the first piece.
 * Returns 0 when the text was spoken to its end, 1 when the callback stopped
 * it or it was cancelled, -1 with a message. The caller still closes the
 * stream. */
VELTO_API int velto_stream_run(velto_stream *stream, velto_piece_fn callback, void *user_data);

/* ---- Building blocks ----------------------------------------------------
 * Usable without velto_init except where noted. They print their own line on
 * standard error when they fail and never touch velto_get_error(). */

/* Copies the ids of the first entry for codepoint in config's phoneme map to
 * out_ids, at most max_ids of them. Returns the number copied; 0 when the
 * code point is absent or has no ids. */
VELTO_API int lookup_phoneme_ids(const model_config *config, int32_t codepoint, int64_t *out_ids, int max_ids);

/* Initialises espeak-ng with its data in espeak_data_path (NULL for the
 * default). Returns 0 (also when already initialised), or -1. */
VELTO_API int phonemize_init(const char *espeak_data_path);

/* Stops espeak-ng when phonemize_init started it; otherwise does nothing. */
VELTO_API void phonemize_terminate(void);

/* Turns text into IPA phoneme code points with the espeak-ng voice
 * voice_name, writing at most max_codepoints of them to out_codepoints.
 * Returns the number written (max_codepoints when the output is full), or -1
 * when espeak-ng is not initialised or the voice is unknown. Only the first
 * 8191 bytes of text are spoken. Needs phonemize_init (or velto_init). */
VELTO_API int phonemize_text(const char *voice_name, const char *text, int32_t *out_codepoints, int max_codepoints);

/* Turns phoneme code points into the model's id sequence: the start symbol
 * '^', a pad '_', each known phoneme followed by a pad, and the end symbol
 * '$', cut at max_ids. Returns the number of ids written. Unknown code points
 * are skipped. */
VELTO_API int phonemes_to_ids(const int32_t *codepoints, int num_codepoints, const model_config *config,
                              int64_t *out_ids, int max_ids);

/* Reads the voice configuration file at path into *config, which is reset to
 * the defaults first. Returns 0 when the file was read, completely or in
 * part, and -1 when it cannot be read or does not begin with a JSON object;
 * after -1 *config holds the defaults. Only regular files are read: a pipe,
 * device or directory gives -1 and a line on stderr. A top-level integer
 * "num_speakers" fills num_speakers. */
VELTO_API int parse_model_config(const char *path, model_config *config);

/* Writes num_samples mono 16-bit samples as a WAV file at sample_rate Hz.
 * Returns 0, or -1 when the file cannot be created or fully written. A
 * regular file is replaced whole or not at all: the data goes to a temporary
 * file in the same directory, flushed to disk and renamed over the path, so a
 * reader sees the old file or the complete new one, and a failed write keeps
 * the old file. A symbolic link is written through (its target is replaced);
 * a device, a FIFO or /dev/stdout is written directly. */
VELTO_API int wav_write(const char *path, const int16_t *samples, size_t num_samples, int sample_rate);

/* Reads the first channel of a 16-bit PCM WAV file as floats in [-1, 1).
 * On success returns 0 and *out_samples receives a new array of
 * *out_num_samples floats, which the caller releases with free(). Returns -1
 * on failure, leaving *out_samples untouched. */
VELTO_API int wav_read_float(const char *path, float **out_samples, size_t *out_num_samples, int *out_sample_rate);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_H */
