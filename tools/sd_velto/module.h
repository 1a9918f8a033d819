// The output module: reads speech-dispatcher's commands on standard input
// and answers each on standard output, as the shipped modules do.
#pragma once

#include <memory>
#include <string>

#include "line_reader.h"
#include "module_config.h"
#include "output_channel.h"
#include "settings.h"
#include "voices.h"

namespace sd_velto {

class speaker;

class module {
public:
    // config_path: velto.conf as speech-dispatcher passes it (empty: defaults).
    module(std::string config_path, byte_source input, int output_fd);
    ~module();
    module(const module &) = delete;
    module &operator=(const module &) = delete;

    // Serves commands until QUIT or the end of input. Returns the exit status.
    int run();

private:
    bool handle(const std::string &command);
    void handle_init();
    void handle_audio();
    void handle_loglevel();
    void handle_list_voices();
    void handle_set();
    void handle_message(const std::string &command);
    void reply(const std::string &lines);  // with the output's lock held, as handle() holds it

    std::string config_path_;
    line_reader input_;
    output_channel out_;
    module_config config_;
    voice_set voices_;
    speech_settings settings_;
    std::unique_ptr<speaker> speaker_;
    bool velto_started_ = false;
};

}  // namespace sd_velto
