// Probes of the test-only helpers (never in the installed one): a text that
// starts with "veltoprobe ACTION [ARGUMENT]" makes the helper misbehave in
// one way (crash, hang, try what its sandbox forbids, report what it holds),
// so tests can show that each ends the helper and never the host. Names
// hold no '_', which the plainer retry form would turn into a space.
#pragma once

#include <cstdint>

namespace velto_helper {

// Performs the probe the text names, if any. Returns true when the probe
// produced the reply (status and count code points in out), false when the
// text is to be phonemized as usual. A forbidden action the sandbox let
// through is answered with '!' and the call's result.
bool run_probe(const char *text, int32_t *out, int max, int32_t *status, int *count);

}  // namespace velto_helper
