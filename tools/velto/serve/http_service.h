// The HTTP side of `velto serve`: OpenAI's POST /v1/audio/speech, the list
// of voices, a health check and the built-in page, over cpp-httplib.
#pragma once

#include <memory>

#include "report.h"
#include "serve_options.h"
#include "speech.h"
#include "voice_table.h"

namespace velto_cli {

class http_service {
public:
    http_service(const serve_options &options, const voice_table &voices, speech_workers &workers);
    ~http_service();
    http_service(const http_service &) = delete;
    http_service &operator=(const http_service &) = delete;

    // Listens on the options' host and port (0: any free port).
    problem_text bind();
    int port() const;
    // Serves until stop(); the requests in flight are answered first.
    void run();
    void stop();
    // Ends the requests still in flight when the grace period is over.
    void cut_all();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace velto_cli
