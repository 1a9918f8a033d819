// What the floors above ask of the phonemizer besides its C entry points
// (phonemize_init, phonemize_text, phonemize_terminate in velto.h).
#pragma once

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

}  // namespace velto
