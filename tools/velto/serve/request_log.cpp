#include "request_log.h"

#include <cstdio>

namespace velto_cli {

namespace {

// A path is the client's: no control bytes or escapes reach the log, and no
// line of it is longer than this.
std::string printable(const std::string &text) {
    constexpr size_t MOST = 200;
    std::string out;
    for (char c : text.substr(0, MOST)) {
        out += c >= 0x21 && c <= 0x7E ? c : '?';
    }
    return out.empty() ? "-" : out;  // a request the library could not read
}

}  // namespace

void request_log::write(const request_line &line) const {
    if (quiet_) {
        return;
    }
    std::string status = line.status > 0 ? " " + std::to_string(line.status) : "";
    std::string voice = line.voice.empty() ? "-" : line.voice;
    // One fprintf: stdio locks the stream for the whole line.
    std::fprintf(stderr, "velto: %s %s%s voice=%s chars=%zu audio=%.2fs %.0fms\n", printable(line.method).c_str(),
                 printable(line.path).c_str(), status.c_str(), voice.c_str(), line.characters, line.audio_seconds,
                 line.milliseconds);
}

void service_line(const std::string &text) {
    std::fprintf(stderr, "velto: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace velto_cli
