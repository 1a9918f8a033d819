// What the floors above ask of the phonemizer besides its C entry points
// (phonemize_init, phonemize_text, phonemize_terminate in velto.h).
#pragma once

#include <string>
#include <vector>

#include "phonemizer_client.h"

namespace velto {

// phonemize_init in two steps, so that other start-up work can run while
// espeak-ng starts in its helper: the first checks the data path and spawns
// the helper, the second waits for espeak-ng's answer. Each returns 0 or -1
// with phonemize_init's lines; both return 0 once the phonemizer runs.
int begin_phonemize_init(const char *espeak_data_path);
int finish_phonemize_init();

// Lets espeak-ng select a voice in the background, ahead of the first text
// in it; writes nothing, and changes no result of a later phonemize_text.
void prepare_phonemizer_voice(const char *voice_name);

// Starts count helpers ahead for the children this process is about to fork
// (0 lets go of them); see phonemizer_client::prepare_forks. Returns how many
// started: 0 when the phonemizer does not run.
int prepare_phonemizer_forks(int count);

// Whether this thread's last phonemize_text failed because its text ended
// every helper it was given to (whole, on a new helper, and in its plainer
// form): trying it again would only end more helpers.
bool last_text_unspeakable();

// Phonemizes texts, each guarded as phonemize_text guards it, in one round
// trip (see phonemizer_client::phonemize_batch), writing nothing: a text
// whose reply says more than its phonemes (a refused voice, a failure) is
// left for phonemize_text or phonemize_text_again to tell. False when the
// thread's stream was cancelled during the wait (replies empty). Throws
// bad_alloc.
bool phonemize_ahead(const char *voice_name, const std::vector<std::string> &texts, int max_codepoints,
                     std::vector<phonemizer_client::batch_reply> &replies);

// phonemize_text for a text whose first attempt, in a batch, ended its
// helper as first_failure tells: the attempts after the first, with the same
// lines.
int phonemize_text_again(const char *voice_name, const char *text, const char *first_failure, int32_t *out_codepoints,
                         int max_codepoints);

}  // namespace velto
