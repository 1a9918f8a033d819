// The ONNX Runtime intra-op thread count that the next voice load uses: the
// host's choice, else the VELTO_NUM_THREADS environment variable.
#pragma once

namespace velto {

// The host's choice from now on (0 or more; 0 is ONNX Runtime's own choice).
void set_session_threads(int num_threads);

// The count in force for the next session: the host's choice, else
// VELTO_NUM_THREADS as a whole decimal number from 0 to INT_MAX, else 0.
int session_threads();

}  // namespace velto
