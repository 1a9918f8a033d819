// The Wyoming protocol's framing: each event is one line of JSON
// {"type", "data", "data_length", "payload_length", "version"} ending in
// "\n", then data_length bytes of JSON merged into data, then
// payload_length bytes of payload. Read in bounded memory: a line, extra
// data or a payload past its limit is an error, and the connection ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace velto_cli {

struct wyoming_message {
    std::string type;
    json::value data;  // an object, empty when the event has none
    std::string payload;
};

struct wyoming_limits {
    size_t header_bytes = size_t{64} * 1024;
    size_t data_bytes = size_t{1024} * 1024;
    size_t payload_bytes = size_t{1024} * 1024;
};

class wyoming_reader {
public:
    explicit wyoming_reader(wyoming_limits limits = {}) : limits_(limits) {}

    // Takes bytes as they arrive.
    void feed(std::string_view bytes) { buffer_.append(bytes); }

    enum class read_result { more, event, error };
    // The next whole event, "more" when its bytes have not all come, or an
    // error (told in error) after which the reader takes nothing more.
    read_result next(wyoming_message &event, std::string &error);

    // Whether part of an event has come, so that the rest is awaited.
    bool inside_event() const { return pending_.has_value() || !buffer_.empty(); }

private:
    bool read_header(std::string_view line, std::string &error);

    wyoming_limits limits_;
    std::string buffer_;
    bool failed_ = false;
    // The header read, awaiting its data and payload.
    std::optional<wyoming_message> pending_;
    size_t data_length_ = 0;
    size_t payload_length_ = 0;
};

// One event as bytes: its header line, its data as extra JSON (data_json is
// an object or empty) and its payload.
std::string encode_wyoming_event(std::string_view type, std::string_view data_json = {}, std::string_view payload = {});

// The version of the protocol velto speaks.
constexpr std::string_view WYOMING_VERSION = "1.7.2";

}  // namespace velto_cli
