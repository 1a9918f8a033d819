// The phonemizer helper's main loop, shared by the installed helper and the
// test-only ones (probes.h), which differ only in what they are built with.
//
//   velto-phonemizer --parent=PID [--data=PATH]
//
// The library starts it with its socket as descriptor 3. The helper enters
// its sandbox, starts espeak-ng, reports espeak_Initialize's result, then
// answers one request per text until the socket closes.
#pragma once

#include <cstdint>

namespace velto_helper {

// Answers a text itself instead of espeak-ng: true when it did (status and
// count code points in out).
using probe_fn = bool (*)(const char *text, int32_t *out, int max, int32_t *status, int *count);

struct helper_build {
    probe_fn probe;    // null in the installed helper
    uint32_t refusal;  // what a system call outside the allow-list gets
};

// Never returns.
[[noreturn]] void serve(int argc, char **argv, const helper_build &build);

}  // namespace velto_helper
