// One batch line from memory through the velto command's reader. Beyond the
// sanitizers' findings, an accepted line whose text or output could not go on
// as a C string, or an empty output, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "batch_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velto_cli::batch_request line =
        velto_cli::parse_batch_line(std::string_view(reinterpret_cast<const char *>(data), size));
    if (line.ok() && (line.output.empty() || line.text.find('\0') != std::string::npos ||
                      line.output.find('\0') != std::string::npos)) {
        std::abort();
    }
    if (!line.ok() && line.error.empty()) {
        std::abort();
    }
    return 0;
}
