// The module's voices: those velto.conf names, each with the language of its
// espeak-ng voice. A voice is loaded into velto when first spoken with and
// stays loaded; beyond velto's eight slots the one unused longest goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "module_config.h"
#include "settings.h"

namespace sd_velto {

struct module_voice {
    std::string name;
    std::string model;
    std::string config;
    std::string language;  // the espeak-ng voice of its configuration, such as "en-us"
    float length_scale = 1.0F;
    int velto_id = -1;  // -1 while not loaded
    uint64_t last_used = 0;
};

class voice_set {
public:
    // Finds the voices of the configuration and reads their configurations.
    // Returns an empty text, or why there is no voice to speak with.
    std::string gather(const module_config &config);

    const std::vector<module_voice> &voices() const { return voices_; }

    // The voice for the settings: the synthesis voice by name, else the
    // first whose language is the one asked for, else the first of its
    // language family ("en" for "en-GB"), else the default voice.
    size_t choose(const speech_settings &settings) const;

    // The velto id of voice index, loading it first if need be; -1 with
    // *error set when it cannot be loaded.
    int load(size_t index, std::string *error);

    // Unloads every voice (before velto_shutdown).
    void unload_all();

private:
    void add(const voice_entry &entry);

    std::vector<module_voice> voices_;
    size_t default_voice_ = 0;
    uint64_t uses_ = 0;
};

}  // namespace sd_velto
