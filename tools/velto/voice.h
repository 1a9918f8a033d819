// Which voice the command speaks with: the files that make it up, found from
// the options or beside the executable, and the library started and loaded
// with the options' settings.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "report.h"
#include "velto.h"

namespace velto_cli {

struct located_voice {
    std::string model_path;
    std::string config_path;
    std::unique_ptr<model_config> config = std::make_unique<model_config>();
    int id = -1;
    int sample_rate = 0;
};

// Starts the library for one run. It is left running: the command ends its
// process right after the run (see main.cpp), and releasing the model's
// session and the phonemizer helper would cost about a quarter of a short
// run; the system reclaims both.
class engine_state {
public:
    problem_text start(const command_options &o);
};

// Finds the voice's files and reads its configuration; only the
// configuration is needed when config_only is set.
problem_text locate_voice(const command_options &o, located_voice &voice, bool config_only);

// Locates the voice, starts the library and loads the voice with the
// options' settings.
problem_text start_voice(const command_options &o, engine_state &engine, located_voice &voice);

// Loads the located voice into the started library with the options'
// settings.
problem_text load_voice(const command_options &o, located_voice &voice);

}  // namespace velto_cli
