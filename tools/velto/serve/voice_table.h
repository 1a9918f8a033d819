// The voices a service speaks with: loaded once at start, each named by its
// model's file name without ".onnx".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "serve_options.h"

namespace velto_cli {

struct served_voice {
    std::string name;
    std::string model_path;
    std::string config_path;
    std::string language;  // espeak-ng's voice, "en-us"
    int id = -1;
    int sample_rate = 0;
    int speakers = 1;
    float length_scale = 1;  // the configuration's
};

class voice_table {
public:
    // Finds the voice files the options name (the bundled voice without -m
    // or --voices), starts the library and loads each voice.
    problem_text load(const serve_options &o);

    const std::vector<served_voice> &all() const { return voices_; }
    // The voice called name, or null; an empty name is the first voice.
    const served_voice *find(std::string_view name) const;
    // "a, b, c" for messages.
    std::string names() const;

private:
    std::vector<served_voice> voices_;
};

// The voices of a --voices directory: every NAME.onnx with NAME.onnx.json
// (or NAME.json) beside it, sorted by name; the problem when none is there.
problem_text voices_in_directory(const std::string &dir, std::vector<std::string> &models);

}  // namespace velto_cli
