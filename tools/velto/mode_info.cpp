// Describing the voice.
#include <cstdio>

#include "modes.h"
#include "voice.h"

namespace velto_cli {

// Goes through the same start_voice call as speaking, because the speaker count is asked of the
// library by voice.id rather than read from the configuration.
Problem run_info(const Options &o) {
    Engine engine;
    Voice voice;
    if (Problem p = start_voice(o, engine, voice); !p.empty()) {
        return p;
    }
    // Dereferenced only once start_voice has reported no problem.
    const model_config &c = *voice.config;
    std::printf("model: %s\nconfig: %s\nespeak voice: %s\nsample rate: %d Hz\nspeakers: %d\nphonemes: %d\n",
                voice.model_path.c_str(), voice.config_path.c_str(), c.espeak_voice, voice.sample_rate,
                velto_get_num_speakers(voice.id), c.num_phonemes);
    std::printf("noise scale: %g\nlength scale: %g\nnoise width: %g\n", static_cast<double>(c.noise_scale),
                static_cast<double>(c.length_scale), static_cast<double>(c.noise_w));
    return {};
}

}  // namespace velto_cli
