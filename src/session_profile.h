// The ONNX Runtime options profile that the next voice load uses: the host's
// choice, else the VELTO_PROFILE environment variable.
#pragma once

namespace velto {

enum class session_profile {
    exact,  // the graph as written, no arena: every run as it always was
    fast,   // optimised graph, arena and memory plans, the arena shrunk after long pieces
};

// The host's choice from now on.
void set_session_profile(session_profile profile);

// The profile in force for the next session: the host's choice, else
// VELTO_PROFILE ("fast" or "exact"), else exact.
session_profile current_session_profile();

}  // namespace velto
