// The command line of `velto serve`, parsed without touching the library or
// any file, so that every rule can be tested on its own.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velto_cli {

struct serve_options {
    std::vector<std::string> models;  // -m, repeatable; none and no --voices: the bundled voice
    std::string voices_dir;           // --voices DIR: every MODEL.onnx with its MODEL.onnx.json
    std::string espeak_data;
    std::string host = "127.0.0.1";
    int port = 5500;        // 0: any free port
    int wyoming_port = -1;  // -1: no Wyoming service; 0: any free port
    std::string token;      // --token or VELTO_SERVE_TOKEN; empty: none asked
    std::string cors_origin;
    int workers = 0;              // syntheses at once; 0: the usable CPUs
    int queue = 0;                // requests waiting for a worker; 0: twice the workers
    int threads = 1;              // ONNX Runtime threads of one synthesis
    bool exact_session = false;   // the library's exact session options, not the fast profile
    size_t max_input = 4096;      // characters of one request's text
    double request_seconds = 10;  // to read a whole request, however it trickles in
    double grace_seconds = 10;    // for requests in flight at SIGTERM
    bool quiet = false;
    bool verbose = false;
    bool help = false;
};

struct serve_parse {
    serve_options options;
    std::string error;  // empty when usable
    bool ok() const { return error.empty(); }
};

// Reads the arguments after "serve". token_from_environment is
// VELTO_SERVE_TOKEN's value (or null); --token wins over it.
serve_parse parse_serve_options(std::span<const char *const> args, const char *token_from_environment);

std::string serve_usage_text();

}  // namespace velto_cli
