#include "module.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "default_threads.h"
#include "fast_session.h"
#include "speaker.h"
#include "velto.h"

namespace sd_velto {

namespace {

// Bounds on what one command may send: a line, and a whole block (a book
// is well under it; speech-dispatcher sets no limit of its own).
constexpr size_t max_line = size_t{4} * 1024 * 1024;
constexpr size_t max_block = size_t{32} * 1024 * 1024;

std::optional<message_kind> kind_of(const std::string &command) {
    if (command == "SPEAK") {
        return message_kind::speak;
    }
    if (command == "CHAR") {
        return message_kind::character;
    }
    if (command == "KEY") {
        return message_kind::key;
    }
    if (command == "SOUND_ICON") {
        return message_kind::sound_icon;
    }
    return std::nullopt;
}

// A block's lines as one text: the newlines between them are the message's own.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

// The bundled voice beside the program in the build tree, and under the
// prefix it is installed in (<prefix>/lib/speech-dispatcher-modules/sd_velto).
std::vector<std::string> installed_voice_dirs() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path dir = program.parent_path();
    return {(dir / "voices").string(), (dir / "../../share/velto/voices").lexically_normal().string()};
}

std::string without_cr(std::string line) {
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

module::module(std::string config_path, byte_source input, int output_fd) :config_path_(std::move(config_path)),
    input_(std::move(input), max_line, max_block), out_(output_fd) {}

module::~module() {
    {
        std::lock_guard lock(out_.mutex());
        if (speaker_) {
            speaker_->stop();
        }
    }
    speaker_.reset();
    if (velto_started_) {
        voices_.unload_all();
        velto_shutdown();
    }
}

void module::reply(const std::string &lines) { out_.write(lines); }

void module::handle_init() {
    if (velto_started_) {
        reply("300 ERR UNKNOWN COMMAND\n");  // as the shipped modules answer a second INIT
        return;
    }
    config_ = {};  // from scratch, should an INIT that failed be sent again
    voices_ = {};
    // The file is optional: speech-dispatcher names it whether it exists or not.
    std::error_code missing;
    const bool has_file = !config_path_.empty() && std::filesystem::exists(config_path_, missing);
    std::string problem = has_file ? read_module_config(config_path_, config_) : "";
    if (problem.empty() && config_.voices.empty() && config_.voice_dirs.empty()) {
        config_.voice_dirs = installed_voice_dirs();
    }
    if (problem.empty()) {
        problem = voices_.gather(config_);
    }
    if (problem.empty() && velto_init(nullptr) != 0) {
        problem = std::string("velto did not start: ") + velto_get_error();
    }
    velto_started_ = problem.empty();
    velto_cli::choose_session_profile(config_.exact_session);
    velto_cli::choose_default_threads();
    std::string error;
    if (problem.empty() && voices_.load(voices_.choose(settings_), &error) < 0) {
        problem = voices_.voices()[voices_.choose(settings_)].name + ": " + error;
    }
    if (!problem.empty()) {
        reply("399-" + problem + "\n399 ERR CANT INIT MODULE\n");
        return;
    }
    speaker_ = std::make_unique<speaker>(out_, voices_, config_);
    reply("299-velto " + std::string(velto_version()) + ": " + std::to_string(voices_.voices().size()) +
          " voices\n299 OK LOADED SUCCESSFULLY\n");
}

// speech-dispatcher 0.11 offers its own output first ("server"): the module
// hands it the audio in 705 AUDIO events and needs no sound device. Other
// outputs are refused, and the server then offers the one it is configured with.
void module::handle_audio() {
    reply("207 OK RECEIVING AUDIO SETTINGS\n");
    const data_block block = input_.next_block();
    bool server = false;
    for (const std::string &line : block.lines) {
        server = server || without_cr(line) == "audio_output_method=server";
    }
    reply(server ? "203 OK AUDIO INITIALIZED\n"
                 : "300-velto plays through speech-dispatcher only (audio_output_method=server)\n"
                   "300 MODULE ERROR\n");
}

void module::handle_loglevel() {
    reply("207 OK RECEIVING LOGLEVEL SETTINGS\n");
    const data_block block = input_.next_block();
    for (const std::string &line : block.lines) {
        const std::string setting = without_cr(line);
        if (setting.starts_with("log_level=")) {
            // speech-dispatcher's levels run 0..5; velto's progress lines are for its debugging.
            velto_set_log_level(setting.size() > 10 && setting[10] >= '4' ? VELTO_LOG_ALL : VELTO_LOG_ERRORS);
        }
    }
    reply("203 OK LOGLEVEL SET\n");
}

void module::handle_list_voices() {
    std::string lines;
    for (const module_voice &voice : voices_.voices()) {
        lines += "200-" + voice.name + "\t" + voice.language + "\tnone\n";
    }
    reply(lines + "200 OK VOICE LIST SENT\n");
}

void module::handle_set() {
    reply("203 OK RECEIVING SETTINGS\n");
    const data_block block = input_.next_block();
    setting_result worst = block.too_long ? setting_result::invalid : setting_result::ok;
    for (const std::string &line : block.lines) {
        const setting_result result = apply_setting(settings_, without_cr(line));
        if (result == setting_result::bad_syntax || worst == setting_result::ok) {
            worst = worst == setting_result::bad_syntax ? worst : result;
        }
    }
    reply(worst == setting_result::ok           ? "203 OK SETTINGS RECEIVED\n"
          : worst == setting_result::bad_syntax ? "302 ERROR BAD SYNTAX\n"
                                                : "303 ERROR INVALID PARAMETER OR VALUE\n");
}

void module::handle_message(const std::string &command) {
    reply("202 OK RECEIVING MESSAGE\n");
    const data_block block = input_.next_block();
    const message_kind kind = *kind_of(command);
    if (kind != message_kind::speak && block.lines.size() > 1) {
        reply("305 DATA MORE THAN ONE LINE\n");
        return;
    }
    const std::string text = joined(block.lines);
    if (!speaker_ || speaker_->busy() || block.too_long || block.ended ||
        (kind != message_kind::speak && text.empty())) {
        reply("301 ERROR CANT SPEAK\n");
        return;
    }
    reply("200 OK SPEAKING\n");
    speaker_->start({kind, text, settings_});
}

bool module::handle(const std::string &command) {
    // One lock from a command to its last reply, block and all: no event of
    // the message being spoken lands inside the exchange.
    std::lock_guard lock(out_.mutex());
    if (command == "STOP" || command == "PAUSE") {
        // Asynchronous: no reply, not even when nothing is being spoken.
        if (speaker_) {
            command == "STOP" ? speaker_->stop() : speaker_->pause();
        }
    } else if (command == "QUIT") {
        if (speaker_) {
            speaker_->stop();
        }
        reply("210 OK QUIT\n");
        return false;
    } else if (command == "INIT") {
        handle_init();
    } else if (command == "AUDIO") {
        handle_audio();
    } else if (command == "LOGLEVEL") {
        handle_loglevel();
    } else if (command == "LIST VOICES") {
        handle_list_voices();
    } else if (command == "SET") {
        handle_set();
    } else if (kind_of(command)) {
        handle_message(command);
    } else {
        reply("300 ERR UNKNOWN COMMAND\n");
    }
    return true;
}

int module::run() {
    while (std::optional<std::string> line = input_.next_line()) {
        if (!handle(without_cr(std::move(*line)))) {
            break;
        }
    }
    return 0;
}

}  // namespace sd_velto
