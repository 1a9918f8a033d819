// Describing the voice.
#include <cstdio>

#include "modes.h"
#include "voice.h"

namespace velto_cli {

problem_text run_info(const command_options &o) {
    // The voice is really started, not just located, because the speaker count below is asked of
    // the running voice through voice.id; a problem in starting it ends the mode before anything
    // is printed.
    engine_state engine;
    located_voice voice;
    if (problem_text p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    const model_config &c = *voice.config;
    std::printf("model: %s\nconfig: %s\nespeak voice: %s\nsample rate: %d Hz\nspeakers: %d\nphonemes: %d\n",
                voice.model_path.c_str(), voice.config_path.c_str(), c.espeak_voice, voice.sample_rate,
                velto_get_num_speakers(voice.id), c.num_phonemes);
    // %g drops trailing zeros, so a scale of 0.5 prints as 0.5.
    std::printf("noise scale: %g\nlength scale: %g\nnoise width: %g\n", static_cast<double>(c.noise_scale),
                static_cast<double>(c.length_scale), static_cast<double>(c.noise_w));
    return {};
}

}  // namespace velto_cli
