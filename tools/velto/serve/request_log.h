// One line per request on standard error, whole, whatever thread writes it.
#pragma once

#include <cstddef>
#include <string>

namespace velto_cli {

struct request_line {
    std::string method;  // "POST", or a Wyoming event's type
    std::string path;
    int status = 0;     // HTTP status; 0 for Wyoming
    std::string voice;  // empty when none was spoken
    size_t characters = 0;
    double audio_seconds = 0;
    double milliseconds = 0;
};

class request_log {
public:
    explicit request_log(bool quiet) : quiet_(quiet) {}
    void write(const request_line &line) const;

private:
    bool quiet_;
};

// A line of the service itself ("velto: serving http://...").
void service_line(const std::string &text);

}  // namespace velto_cli
