#include "voice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#ifndef VELTO_INSTALL_DATADIR
#define VELTO_INSTALL_DATADIR "/usr/local/share"
#endif

namespace velto_cli {

namespace {

constexpr const char *BUNDLED_VOICE = "velto-en-us.onnx";

bool file_exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory of the running executable, so the bundled voice is found
// wherever the build or the installation lives.
std::string executable_dir() {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink() adds no terminating null, so n alone gives the length of the path. On failure the
    // current directory stands in.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buffer.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // /opt/bin/velto gives /opt/bin; for /velto the slash is at 0, and keeping at least one
    // character gives / rather than an empty string.
    return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

// Beside the executable in the build tree, then under share/ of the prefix
// the executable is installed in, then under the configured prefix.
std::vector<std::string> bundled_voice_candidates() {
    std::string dir = executable_dir();
    return {dir + "/voices/" + BUNDLED_VOICE, dir + "/../share/velto/voices/" + BUNDLED_VOICE,
            std::string(VELTO_INSTALL_DATADIR) + "/velto/voices/" + BUNDLED_VOICE};
}

problem_text find_bundled_voice(std::string &path) {
    std::vector<std::string> candidates = bundled_voice_candidates();
    for (const std::string &candidate : candidates) {
        if (file_exists(candidate)) {
            path = candidate;
            return {};
        }
    }
    return "the bundled voice is missing (looked for " + candidates[0] + " and " + candidates[1] +
           "); build it with 'make build' or give a voice with -m MODEL.onnx";
}

// Only a regular file is opened: opening a FIFO would wait for a writer.
problem_text check_readable(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return system_error("cannot read", path);
    }
    if (S_ISDIR(st.st_mode)) {
        return "cannot read " + path + ": it is a directory";
    }
    if (!S_ISREG(st.st_mode)) {
        return "cannot read " + path + ": it is not a regular file";
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    return file ? problem_text() : system_error("cannot read", path);
}

// A configuration the user did not name is looked for beside the model, so
// its absence is told as that, not as a file they never gave.
problem_text check_config(const command_options &o, const std::string &path) {
    struct stat st {};
    if (o.config.empty() && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return path +
               " does not exist: the voice's configuration is read from beside the model unless -c FILE names it";
    }
    return check_readable(path);
}

// A model keeps its large tables in a file that it names itself (ONNX
// external data), so a voice copied under another name still needs that file
// under its first name; ONNX Runtime's message only says it is missing.
problem_text load_failure(const std::string &model_path) {
    problem_text problem = library_error("cannot load the voice " + model_path);
    constexpr std::string_view MISSING = "External data path does not exist: \"";
    size_t at = problem.find(MISSING);
    if (at == std::string::npos) {
        return problem;
    }
    at += MISSING.size();
    size_t end = problem.find('"', at);
    std::string name = std::filesystem::path(problem.substr(at, end == std::string::npos ? 0 : end - at)).filename();
    return problem + " (the model names this data file itself: keep " + (name.empty() ? "it" : name) +
           " beside the model under that name, also for a copy of the voice under another name)";
}

// The speaker asked for is past the voice's last. espeak-ng's -s is the
// speed, so a one-speaker voice says what velto's -s is.
problem_text speaker_problem(int speaker, int speakers) {
    const std::string asked = "--speaker " + std::to_string(speaker) + ": the voice has ";
    if (speakers == 1) {
        return asked +
               "1 speaker (-s is the speaker, not the speed as in espeak-ng; speed is --speed X, 2 being "
               "twice as fast)";
    }
    return asked + std::to_string(speakers) + " speakers, numbered from 0";
}

// The library takes 0 for "the configuration's value"; --noise 0 means no
// noise, which this millionth is to any ear, and the echo voice's scale
// reads 0.
float noise_setting(std::optional<float> option) {
    constexpr float NO_NOISE = 1e-6f;
    if (!option) {
        return 0.0f;
    }
    return *option == 0.0f ? NO_NOISE : *option;
}

}  // namespace

problem_text engine_state::start(const command_options &o) {
    if (velto_init(o.espeak_data.empty() ? nullptr : o.espeak_data.c_str()) != 0) {
        return library_error("cannot start");
    }
    return {};
}

problem_text locate_voice(const command_options &o, located_voice &voice, bool config_only) {
    if (!o.model.empty()) {
        voice.model_path = o.model;
    } else if (!(config_only && !o.config.empty())) {
        if (problem_text p = find_bundled_voice(voice.model_path); !p.empty()) {
            return p;
        }
    }
    voice.config_path = o.config.empty() ? voice.model_path + ".json" : o.config;
    if (!config_only && !voice.model_path.empty()) {
        if (problem_text p = check_readable(voice.model_path); !p.empty()) {
            return p;
        }
    }
    if (problem_text p = check_config(o, voice.config_path); !p.empty()) {
        return p;
    }
    if (parse_model_config(voice.config_path.c_str(), voice.config.get()) != 0) {
        return "cannot read the voice configuration " + voice.config_path;
    }
    return {};
}

problem_text start_voice(const command_options &o, engine_state &engine, located_voice &voice) {
    if (problem_text p = locate_voice(o, voice, false); !p.empty()) {
        return p;
    }
    if (problem_text p = engine.start(o); !p.empty()) {
        return p;
    }
    return load_voice(o, voice);
}

problem_text load_voice(const command_options &o, located_voice &voice) {
    voice.id = velto_load_voice(voice.model_path.c_str(), voice.config_path.c_str());
    if (voice.id < 0) {
        return load_failure(voice.model_path);
    }
    // The library loads a voice whatever espeak-ng voice it names, and then
    // fails every text in one espeak-ng cannot select (chr-US-Qaaa-x-west):
    // said at once, in the command's one line, instead. An empty text only
    // selects the voice.
    const int level = velto_get_log_level();
    velto_set_log_level(VELTO_LOG_OFF);
    const int selected = phonemize_text(voice.config->espeak_voice, "", nullptr, 0);
    velto_set_log_level(level);
    if (selected < 0) {
        return "espeak-ng cannot select the voice " + std::string(voice.config->espeak_voice) + " that " +
               voice.config_path + " names";
    }
    voice.sample_rate = velto_get_voice_sample_rate(voice.id);
    if (o.speaker) {
        int speakers = velto_get_num_speakers(voice.id);
        if (*o.speaker >= speakers) {
            return speaker_problem(*o.speaker, speakers);
        }
        velto_set_speaker(voice.id, *o.speaker);
    }
    if (o.speed) {
        float base = voice.config->length_scale > 0 ? voice.config->length_scale : 1.0f;
        velto_set_speed(voice.id, base / *o.speed);
    }
    velto_set_noise(voice.id, noise_setting(o.noise), noise_setting(o.noise_w));
    if (!o.lexicon.empty() && velto_set_lexicon(voice.id, o.lexicon.c_str()) != 0) {
        return library_error("cannot use the lexicon");
    }
    return {};
}

}  // namespace velto_cli
