// The library's side of the phonemizer helper: start it, ask it, notice when
// it dies or stalls, and start another. Not thread-safe, like the rest of the
// library.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::phonemizer_client {

enum class outcome {
    ok,             // *count code points were stored
    voice_refused,  // espeak-ng did not accept the voice
    failed,         // the helper died, stalled or could not start; see failure()
};

// Starts a helper whose espeak-ng reads data_path (null: espeak-ng's default)
// and waits for espeak-ng to start in it. Keeps the path for every later
// helper. Writes its own line and returns false when espeak-ng cannot start.
bool start(const char *data_path);

// start in two steps, so that other start-up work runs while espeak-ng
// reads its data: begin_start spawns the helper (false, with its line, when
// it cannot), finish_start waits for the handshake (false, with its line,
// when espeak-ng did not start in it).
bool begin_start(const char *data_path);
bool finish_start();

// Ends the current helper, if any, and forgets the data path.
void stop();

// Asks the running helper to select a voice without waiting for its answer,
// so that espeak-ng reads the voice's files while the caller does other work
// (a voice load creates its model's session meanwhile). The answer is
// collected, and forgotten, by the next call. Writes nothing and keeps no
// error: a helper that is not running, or fails here, is the next call's to
// replace.
void prepare_voice(const char *voice_name);

// Starts count helpers (at most 256) ahead for the child processes this one
// is about to fork; a child's first call takes the next one instead of
// starting its own, and the first voice prepared meanwhile is selected in
// each.
// 0 stops holding them: a helper no child took ends once no process holds
// its socket, and is collected by a later call. Returns how many started.
int prepare_forks(int count);

// Phonemizes length bytes of text (NUL-terminated, at most 8191) in one round
// trip, starting a helper first when none runs. On failed the helper is gone
// and the next call starts another.
outcome phonemize(const char *voice_name, const char *text, size_t length, int32_t *out, int max_codepoints,
                  int *count);

// What went wrong in the last failed call, e.g. "was killed by signal 11
// (Segmentation fault)".
const char *failure();

// For tests: the running helper's process id (0 when none runs), those of
// the helpers started for children, and the bound on one answer.
pid_t helper_pid();
std::vector<pid_t> spare_helper_pids();
void set_reply_timeout_ms(int milliseconds);

}  // namespace velto::phonemizer_client
