/*
 * Reads and writes events that travel as a JSON header line followed by optional extra data and a
 * binary payload. The reader works on a buffer of received bytes and keeps its place between
 * calls: first it needs a whole header line, which leaves a pending event and two lengths, then it
 * waits until that many bytes have come. A fault is final for the connection, because the start of
 * the next event is then unknown. The encoder writes the same layout in the same order.
 */
#include "wyoming_frame.h"

#include <algorithm>
#include <cmath>

namespace velto_cli {

namespace {

// A length member: absent or null is 0; anything but a whole number from 0
// to limit is refused.
bool read_length(const json::value &header, std::string_view name, size_t limit, size_t &out, std::string &error) {
    // Reset first, so that a length from the previous event cannot carry over to one that omits
    // it.
    out = 0;
    const json::value *v = header.find(name);
    if (v == nullptr || v->is(json::value_kind::null)) {
        return true;
    }
    // Compared as numbers before any conversion: a huge one has no size_t.
    if (!v->is(json::value_kind::number) || !(v->number >= 0) || std::floor(v->number) != v->number) {
        error = json::quote(name) + " must be a whole number of bytes";
        return false;
    }
    if (v->number > static_cast<double>(limit)) {
        error = json::quote(name) + " is more than the " + std::to_string(limit) + " bytes velto takes";
        return false;
    }
    // The value is now whole and between 0 and limit, so the conversion is exact.
    out = static_cast<size_t>(v->number);
    return true;
}

// Members of extra into data; those of extra win.
void merge(json::value &data, json::value &&extra) {
    // Data {a:1, b:2} with extra {b:3, c:4} becomes {a:1, b:3, c:4}. A name repeated within extra
    // ends with its last value, as the first one is already in data by then.
    for (json::member &m : extra.members) {
        auto old = std::find_if(data.members.begin(), data.members.end(),
                                [&m](const json::member &d) { return d.name == m.name; });
        if (old != data.members.end()) {
            old->item = std::move(m.item);
        } else {
            data.members.push_back(std::move(m));
        }
    }
}

}  // namespace

bool wyoming_reader::read_header(std::string_view line, std::string &error) {
    std::string json_error;
    std::optional<json::value> header = json::parse(line, json_error);
    if (!header || !header->is(json::value_kind::object)) {
        error = header ? "an event's header must be a JSON object" : "an event's header is not JSON: " + json_error;
        return false;
    }
    const json::value *type = header->find("type");
    if (type == nullptr || !type->is(json::value_kind::string) || type->string.empty()) {
        error = "an event needs a \"type\"";
        return false;
    }
    wyoming_message event;
    event.type = type->string;
    // Without "data" the event still holds an empty object, so that extra data has something to
    // merge into.
    event.data.kind = json::value_kind::object;
    if (const json::value *data = header->find("data"); data != nullptr && !data->is(json::value_kind::null)) {
        if (!data->is(json::value_kind::object)) {
            error = "an event's \"data\" must be an object";
            return false;
        }
        event.data = *data;
    }
    if (!read_length(*header, "data_length", limits_.data_bytes, data_length_, error) ||
        !read_length(*header, "payload_length", limits_.payload_bytes, payload_length_, error)) {
        return false;
    }
    // Set last, so a refused header leaves no pending event behind.
    pending_ = std::move(event);
    return true;
}

// Gives at most one event per call and leaves the bytes after it in the buffer, so a caller
// repeats the call until it returns more. event is written only when the result is an event.
wyoming_reader::read_result wyoming_reader::next(wyoming_message &event, std::string &error) {
    if (failed_) {
        error = "the connection's events could not be read";
        return read_result::error;
    }
    // Skipped while an event waits for its body: its header has already been parsed and removed
    // from the buffer.
    if (!pending_) {
        size_t end = buffer_.find('\n');
        if (end == std::string::npos) {
            // Limits how much can pile up without a newline; a buffer of exactly header_bytes may
            // still wait for one.
            if (buffer_.size() > limits_.header_bytes) {
                error = "an event's header line is longer than " + std::to_string(limits_.header_bytes) + " bytes";
                failed_ = true;
                return read_result::error;
            }
            return read_result::more;
        }
        // The length is tested first so that an overlong line is not parsed; its message is then
        // filled in below, as read_header did not run.
        if (end > limits_.header_bytes || !read_header(std::string_view(buffer_).substr(0, end), error)) {
            if (end > limits_.header_bytes) {
                error = "an event's header line is longer than " + std::to_string(limits_.header_bytes) + " bytes";
            }
            failed_ = true;
            return read_result::error;
        }
        // Erased only after parsing, because read_header looks straight into the buffer.
        buffer_.erase(0, end + 1);
    }
    // With a data_length of 10 and a payload_length of 4, nothing is taken until 14 bytes are
    // there; the payload then starts at offset 10.
    if (buffer_.size() < data_length_ + payload_length_) {
        return read_result::more;
    }
    if (data_length_ > 0) {
        std::string json_error;
        std::optional<json::value> extra = json::parse(std::string_view(buffer_).substr(0, data_length_), json_error);
        if (!extra || !extra->is(json::value_kind::object)) {
            error = extra ? "an event's extra data must be a JSON object"
                          : "an event's extra data is not JSON: " + json_error;
            failed_ = true;
            return read_result::error;
        }
        merge(pending_->data, std::move(*extra));
    }
    pending_->payload = buffer_.substr(data_length_, payload_length_);
    buffer_.erase(0, data_length_ + payload_length_);
    event = std::move(*pending_);
    // Moving from an optional's value leaves it engaged, so it must be reset for the next call to
    // look for a header.
    pending_.reset();
    return read_result::event;
}

// Extra data goes after the header line, not into its "data" member, and must be a JSON object for
// wyoming_reader to accept it.
std::string encode_wyoming_event(std::string_view type, std::string_view data_json, std::string_view payload) {
    json::object_writer header;
    header.string("type", type).string("version", WYOMING_VERSION);
    // An empty part gets no length member, which read_length takes as 0.
    if (!data_json.empty()) {
        header.integer("data_length", static_cast<long long>(data_json.size()));
    }
    if (!payload.empty()) {
        header.integer("payload_length", static_cast<long long>(payload.size()));
    }
    std::string out = header.done();
    out += '\n';
    out.append(data_json);
    out.append(payload);
    return out;
}

}  // namespace velto_cli
