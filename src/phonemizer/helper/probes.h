// Test hooks: with VELTO_PHONEMIZER_TEST_HOOKS=1 in its environment, the
// helper treats a text that starts with "veltoprobe ACTION" as an order to
// misbehave in one way (crash, hang, break a sandbox rule, report its
// limits), so tests can show that each ends the helper and never the host.
#pragma once

#include <cstdint>

namespace velto_helper {

bool test_hooks_enabled();

// Performs the probe the text names, if any. Returns true when the probe
// produced the reply (status and count code points in out), false when the
// text is to be phonemized as usual.
bool run_probe(const char *text, int32_t *out, int max, int32_t *status, int *count);

}  // namespace velto_helper
