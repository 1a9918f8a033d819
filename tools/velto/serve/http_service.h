// The HTTP side of `velto serve`: OpenAI's POST /v1/audio/speech, the list
// of voices, a health check and the built-in page, over cpp-httplib.
#pragma once

#include <memory>

#include "report.h"
#include "serve_options.h"
#include "speech.h"
#include "voice_table.h"

namespace velto_cli {

class HttpService {
public:
    HttpService(const ServeOptions &options, const VoiceTable &voices, Workers &workers);
    ~HttpService();
    HttpService(const HttpService &) = delete;
    HttpService &operator=(const HttpService &) = delete;

    // Listens on the options' host and port (0: any free port).
    Problem bind();
    int port() const;
    // Serves until stop(); the requests in flight are answered first.
    void run();
    void stop();
    // Ends the requests still in flight when the grace period is over.
    void cut_all();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velto_cli
