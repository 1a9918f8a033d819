// What the benchmark programs that time by hand do on failure, and how they
// load a voice.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velto.h"

namespace velto_bench {

// Ends the program with the library's message.
[[noreturn]] inline void fail(const char *program, const char *what) {
    const char *error = velto_get_error();
    std::fprintf(stderr, "%s: %s: %s\n", program, what, error != nullptr ? error : "failed");
    std::exit(1);
}

// The voice of model (its configuration beside it), or the end of the program.
inline int load_voice(const char *program, const std::string &model) {
    const int voice = velto_load_voice(model.c_str(), nullptr);
    if (voice < 0) {
        fail(program, model.c_str());
    }
    return voice;
}

}  // namespace velto_bench
