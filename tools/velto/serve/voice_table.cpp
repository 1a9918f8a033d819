/*
 * Builds the list of voices that requests choose from. Loading gathers model paths from the
 * options or a directory, checks their number, starts the engine, then loads each voice and
 * rejects a repeated name. The order of the list matters, because its first voice answers to the
 * empty name. Lookups return pointers into the vector, so they must be made after loading, when it
 * no longer grows.
 */
#include "voice_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "velto.h"
#include "voice.h"

namespace velto_cli {

namespace {

// The library's voice slots.
constexpr size_t MAX_VOICES = 8;

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool is_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For en.onnx this prefers en.onnx.json and falls back to en.json only if that alone exists. With
// neither, it returns en.onnx.json.
std::string config_beside(const std::string &model) {
    std::string stem = model.substr(0, model.size() - std::string_view(".onnx").size());
    return is_file(model + ".json") || !is_file(stem + ".json") ? model + ".json" : stem + ".json";
}

std::string stem_of(const std::string &path) { return std::filesystem::path(path).stem().string(); }

problem_text load_one(const std::string &model, const std::string &config, served_voice &voice) {
    command_options o;
    o.model = model;
    o.config = config;
    located_voice located;
    if (problem_text p = locate_voice(o, located, false); !p.empty()) {
        return p;
    }
    // The located paths are used, not the arguments, because an empty model stands for the bundled
    // voice and has no path until it is located.
    voice.model_path = located.model_path;
    voice.config_path = located.config_path;
    voice.name = stem_of(located.model_path);
    voice.language = located.config->espeak_voice;
    // A scale that is zero or negative is replaced by 1, since the speed of each request is worked
    // out by dividing this number.
    voice.length_scale = located.config->length_scale > 0 ? located.config->length_scale : 1.0f;
    voice.id = velto_load_voice(voice.model_path.c_str(), voice.config_path.c_str());
    if (voice.id < 0) {
        return library_error("cannot load the voice " + voice.model_path);
    }
    voice.sample_rate = velto_get_voice_sample_rate(voice.id);
    // At least one speaker is recorded, even if the library reports none.
    voice.speakers = std::max(1, velto_get_num_speakers(voice.id));
    return {};
}

}  // namespace

problem_text voices_in_directory(const std::string &dir, std::vector<std::string> &models) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        return "cannot read the directory " + dir + ": " + ec.message();
    }
    for (const auto &entry : it) {
        std::string path = entry.path().string();
        // A model without its configuration is passed over silently; it does not make the
        // directory fail.
        if (entry.path().extension() == ".onnx" && is_file(path) && is_file(config_beside(path))) {
            models.push_back(path);
        }
    }
    // Directory order is unspecified, so sorting keeps the first voice, the default one, the same
    // from start to start.
    std::sort(models.begin(), models.end());
    return models.empty() ? "no voice in " + dir + " (each is NAME.onnx with NAME.onnx.json beside it)"
                          : problem_text();
}

problem_text voice_table::load(const serve_options &o) {
    std::vector<std::string> models = o.models;
    if (!o.voices_dir.empty()) {
        if (problem_text p = voices_in_directory(o.voices_dir, models); !p.empty()) {
            return p;
        }
    }
    // Checked before the engine starts, so too many voices are refused without loading one.
    if (models.size() > MAX_VOICES) {
        return std::to_string(models.size()) + " voices given; velto holds at most " + std::to_string(MAX_VOICES);
    }
    command_options engine_options;
    engine_options.espeak_data = o.espeak_data;
    if (problem_text p = engine_state().start(engine_options); !p.empty()) {
        return p;
    }
    if (models.empty()) {
        models.emplace_back();  // the bundled voice
    }
    for (const std::string &model : models) {
        served_voice voice;
        if (problem_text p = load_one(model, model.empty() ? "" : config_beside(model), voice); !p.empty()) {
            return p;
        }
        // Names come from the file name alone, so a/en.onnx and b/en.onnx clash. The check
        // precedes the push, while the new voice still has its path for the message.
        if (find(voice.name) != nullptr) {
            return "two voices are called " + voice.name + " (" + find(voice.name)->model_path + " and " +
                   voice.model_path + ")";
        }
        voices_.push_back(std::move(voice));
    }
    return {};
}

const served_voice *voice_table::find(std::string_view name) const {
    // The empty name gives the first voice, or null in an empty table; other names must match
    // exactly, case included.
    if (name.empty()) {
        return voices_.empty() ? nullptr : &voices_.front();
    }
    auto it = std::find_if(voices_.begin(), voices_.end(), [name](const served_voice &v) { return v.name == name; });
    return it != voices_.end() ? &*it : nullptr;
}

std::string voice_table::names() const {
    std::string all;
    for (const served_voice &v : voices_) {
        all += (all.empty() ? "" : ", ") + v.name;
    }
    return all;
}

}  // namespace velto_cli
