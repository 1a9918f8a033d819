// Wyoming events from memory through the service's framing reader, the
// bytes cut where the first byte says. Beyond the sanitizers' findings: an
// event with no type or with data that is not an object, a payload past its
// limit, an error without a message, or an event that does not read back
// the same once written again, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wyoming_frame.h"

namespace {

void check(const velto_cli::wyoming_message &e, const velto_cli::wyoming_limits &limits) {
    if (e.type.empty() || !e.data.is(velto_cli::json::value_kind::object) || e.payload.size() > limits.payload_bytes) {
        std::abort();
    }
    velto_cli::wyoming_reader again;
    again.feed(velto_cli::encode_wyoming_event(e.type, {}, e.payload));
    velto_cli::wyoming_message copy;
    std::string error;
    if (again.next(copy, error) != velto_cli::wyoming_reader::read_result::event || copy.type != e.type ||
        copy.payload != e.payload) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t step = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    velto_cli::wyoming_limits limits{256, 512, 512};
    velto_cli::wyoming_reader reader(limits);
    for (size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(bytes.substr(at, step));
        velto_cli::wyoming_message e;
        std::string error;
        velto_cli::wyoming_reader::read_result r;
        while ((r = reader.next(e, error)) == velto_cli::wyoming_reader::read_result::event) {
            check(e, limits);
        }
        if (r == velto_cli::wyoming_reader::read_result::error) {
            if (error.empty()) {
                std::abort();
            }
            return 0;
        }
    }
    return 0;
}
