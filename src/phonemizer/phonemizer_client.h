// The library's side of the conversation with its phonemizer helper: start
// it, ask it, notice when it dies, stalls or has grown, and start another. A
// host that forks gets a helper of its own in the child (or one its parent
// started ahead for it). Concurrent callers each get a helper of their own,
// up to the CPUs the process may use; start, stop and prepare_forks are not
// called while others run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::phonemizer_client {

enum class outcome {
    ok,             // *count code points were stored
    voice_refused,  // espeak-ng did not accept the voice
    failed,         // the helper died or stalled on the text; see failure()
    not_started,    // no helper could be started (descriptors, processes); see failure()
    cancelled,      // the thread's stream was cancelled; the reply is read later
};

// Starting in two steps, so that other start-up work runs while espeak-ng
// reads its data: begin_start spawns a helper whose espeak-ng reads
// data_path (null: espeak-ng's default) and keeps the path for every later
// helper (false, with its line, when it cannot spawn); finish_start waits for
// the handshake (false, with its line, when espeak-ng did not start in it).
bool begin_start(const char *data_path);
bool finish_start();

// Ends the current helper and the spares, if any.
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
// and the next call starts another. While the thread speaks for a stream
// (current_cancel_token), cancelling it ends the wait for the reply.
outcome phonemize(const char *voice_name, const char *text, size_t length, int32_t *out, int max_codepoints,
                  int *count);

// One text's answer in a batch.
struct batch_reply {
    outcome result = outcome::failed;  // ok, voice_refused or failed
    std::vector<int32_t> codepoints;   // on ok
    std::string failure;               // on failed, in failure()'s words
};

// The most texts, and bytes of requests, one batch sends: far under a
// socket's buffer, so that a batch is written whole before its replies are
// read.
constexpr size_t MAX_BATCH_TEXTS = 16;
constexpr size_t MAX_BATCH_BYTES = size_t{16} * 1024;

// Phonemizes texts (each as phonemize would) on one helper in one round
// trip, giving the helper back before it returns. replies receives one per
// text from the first, as many as the batch's bounds let in, and ends early
// after a failed one (its helper is gone, and the next call starts another)
// or where its helper was retired. Returns ok, not_started (no replies), or
// cancelled when the thread's stream was cancelled during the wait (no
// replies; the helper's next use reads and forgets the rest). Throws
// bad_alloc.
outcome phonemize_batch(const char *voice_name, const std::vector<std::string> &texts, int max_codepoints,
                        std::vector<batch_reply> &replies);

// What went wrong in this thread's last failed call, e.g. "was killed by
// signal 11 (Segmentation fault)".
const char *failure();

}  // namespace velto::phonemizer_client
