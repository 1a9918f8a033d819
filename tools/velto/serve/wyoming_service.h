// The Wyoming side of `velto serve`, for Home Assistant and its kin: one
// thread per connection (up to a bound), each reading events with
// wyoming_frame.h and answering describe, synthesize, the streaming
// synthesize-start/-chunk/-stop, and ping.
#pragma once

#include <memory>

#include "report.h"
#include "serve_options.h"
#include "speech.h"
#include "voice_table.h"

namespace velto_cli {

class wyoming_service {
public:
    wyoming_service(const serve_options &options, const voice_table &voices, speech_workers &workers);
    ~wyoming_service();
    wyoming_service(const wyoming_service &) = delete;
    wyoming_service &operator=(const wyoming_service &) = delete;

    // Listens on the options' host and Wyoming port (0: any free port).
    problem_text bind();
    int port() const;
    // Accepts connections on a thread of its own until stop().
    void start();
    // Stops accepting; the connections finish what they speak, then end.
    void stop();
    // Ends every connection now (after the grace period).
    void cut_all();
    // Waits for the connections to end.
    void join();

    struct state;  // the conversations of wyoming_service.cpp reach it too

private:
    std::unique_ptr<state> state_;
};

}  // namespace velto_cli
