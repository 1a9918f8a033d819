/*
 * Gathers the voices into one list, picks one by its index for the current settings, and loads it
 * into velto when asked. gather() has to succeed before choose() or load() is used: the default
 * index points into the list, and load() does not check the index it gets. Each entry's velto_id
 * says whether it is loaded, and last_used orders the loaded ones by their latest load() call.
 * unload_all() clears the ids but keeps the list, so a voice can be loaded again.
 */
#include "voices.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "velto.h"

namespace sd_velto {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Takes unsigned char because std::tolower is undefined for negative values, which bytes above
    // 0x7F can be as plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "en-us" gives "en"; a language without a separator is its own family.
std::string language_family(std::string_view language) {
    return lower(language.substr(0, language.find_first_of("-_")));
}

std::vector<voice_entry> voices_in(const std::string &dir) {
    std::vector<voice_entry> found;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto &file : std::filesystem::directory_iterator(dir, error)) {
        const std::filesystem::path &path = file.path();
        // A model counts only with its configuration beside it: "x.onnx" needs "x.onnx.json" and
        // is then named "x". The config field stays empty and add() derives the same path.
        if (path.extension() == ".onnx" && std::filesystem::exists(path.string() + ".json", error)) {
            found.push_back({path.stem().string(), path.string(), ""});
        }
    }
    // Directory order is unspecified, and order matters here: choose() takes the first match, and
    // index 0 may become the default.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return found;
}

}  // namespace

void voice_set::add(const voice_entry &entry) {
    const std::string config = entry.config.empty() ? entry.model + ".json" : entry.config;
    // model_config is large (its phoneme map); it lives on the heap for the read.
    auto parsed = std::make_unique<model_config>();
    if (parse_model_config(config.c_str(), parsed.get()) != 0) {
        return;  // the reader said why on standard error, speech-dispatcher's log
    }
    // The language is stored in lower case because choose() compares it with a lowered one.
    voices_.push_back({entry.name, entry.model, config, lower(parsed->espeak_voice), parsed->length_scale});
}

std::string voice_set::gather(const module_config &config) {
    // Voices named one by one go in before those from directories, so they win where several
    // match.
    for (const voice_entry &entry : config.voices) {
        add(entry);
    }
    for (const std::string &dir : config.voice_dirs) {
        for (const voice_entry &entry : voices_in(dir)) {
            add(entry);
        }
    }
    if (voices_.empty()) {
        return "no voice found: name one with VeltoVoice or VeltoVoiceDir in velto.conf";
    }
    const auto named = std::find_if(voices_.begin(), voices_.end(),
                                    [&](const module_voice &v) { return v.name == config.default_voice; });
    if (!config.default_voice.empty() && named == voices_.end()) {
        return "DefaultVoice " + config.default_voice + " is none of the voices found";
    }
    // No match at this point means that no default was configured, so the first voice serves.
    default_voice_ = named == voices_.end() ? 0 : static_cast<size_t>(named - voices_.begin());
    return {};
}

size_t voice_set::choose(const speech_settings &settings) const {
    // The list's size stands for "no match", here and in the steps below.
    const auto first = [&](auto matches) -> size_t {
        const auto found = std::find_if(voices_.begin(), voices_.end(), matches);
        return found == voices_.end() ? voices_.size() : static_cast<size_t>(found - voices_.begin());
    };
    const std::string wanted = lower(settings.synthesis_voice);
    size_t chosen =
        wanted.empty() ? voices_.size() : first([&](const module_voice &v) { return lower(v.name) == wanted; });
    if (chosen == voices_.size() && !settings.language.empty()) {
        std::string language = lower(settings.language);
        // "en_GB" becomes "en-gb", the form the stored languages are compared in. If no voice has
        // it, the family "en" is tried, which "en-us" meets.
        std::replace(language.begin(), language.end(), '_', '-');
        chosen = first([&](const module_voice &v) { return v.language == language; });
        if (chosen == voices_.size()) {
            const std::string family = language_family(language);
            chosen = first([&](const module_voice &v) { return language_family(v.language) == family; });
        }
    }
    return chosen == voices_.size() ? default_voice_ : chosen;
}

int voice_set::load(size_t index, std::string *error) {
    module_voice &voice = voices_[index];
    // Counted before the early return, so that using a loaded voice again also makes it the most
    // recent.
    voice.last_used = ++uses_;
    if (voice.velto_id >= 0) {
        return voice.velto_id;
    }
    const auto loaded = std::count_if(voices_.begin(), voices_.end(), [](const auto &v) { return v.velto_id >= 0; });
    if (loaded >= MAX_VOICES) {
        // Voices that are not loaded count as UINT64_MAX, so the minimum falls on a loaded one:
        // with loaded voices last used at 5 and 3 and an unloaded one at 1, the one at 3 goes.
        auto oldest = std::min_element(voices_.begin(), voices_.end(), [](const auto &a, const auto &b) {
            return (a.velto_id >= 0 ? a.last_used : UINT64_MAX) < (b.velto_id >= 0 ? b.last_used : UINT64_MAX);
        });
        velto_unload_voice(oldest->velto_id);
        oldest->velto_id = -1;
    }
    // A negative result is kept as the id and reads as "not loaded", so the next call tries again.
    voice.velto_id = velto_load_voice(voice.model.c_str(), voice.config.c_str());
    if (voice.velto_id < 0) {
        *error = velto_get_error() != nullptr ? velto_get_error() : "the voice did not load";
    }
    return voice.velto_id;
}

void voice_set::unload_all() {
    for (module_voice &voice : voices_) {
        if (voice.velto_id >= 0) {
            velto_unload_voice(voice.velto_id);
            voice.velto_id = -1;
        }
    }
}

}  // namespace sd_velto
