// velto.conf, the module's configuration file, in speech-dispatcher's own
// style: one setting a line, its values in double quotes, # comments. It is
// optional: without it the module speaks with the voices installed with it.
//
//   VeltoVoice "name" "/path/voice.onnx" ["/path/voice.onnx.json"]
//   VeltoVoiceDir "/usr/share/velto/voices"   every voice.onnx there with its .json
//   DefaultVoice "name"                        the voice for languages no voice has
//   SoundIconFolder "/usr/share/sounds/sound-icons"
//   AudioAhead 2.0                             seconds of audio made ahead of playback
//   SessionProfile "exact"                     the library's exact session options (else fast)
#pragma once

#include <string>
#include <vector>

namespace sd_velto {

struct voice_entry {
    std::string name;
    std::string model;
    std::string config;  // empty: model + ".json"
};

struct module_config {
    std::vector<voice_entry> voices;
    std::vector<std::string> voice_dirs;
    std::string default_voice;
    std::string sound_icon_folder = "/usr/share/sounds/sound-icons";
    double audio_ahead = 2.0;
    bool exact_session = false;
};

// Reads the file at path into config. Returns an empty text, or what is
// wrong with the file ("velto.conf:3: unknown setting Foo").
std::string read_module_config(const std::string &path, module_config &config);

// The settings of one line (given for the messages of read_module_config).
std::string read_config_line(const std::string &line, module_config &config);

}  // namespace sd_velto
