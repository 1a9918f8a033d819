// The session profile the command's voices load with: the fast one, since
// its audio agrees with the exact one's, unless --exact-session asks for the
// library's exact options or VELTO_PROFILE chooses.
#pragma once

#include <cstdlib>

#include "velto.h"

namespace velto_cli {

inline void choose_session_profile(bool exact_session) {
    if (exact_session) {
        velto_set_session_profile(VELTO_PROFILE_EXACT);
    } else if (std::getenv("VELTO_PROFILE") == nullptr) {
        velto_set_session_profile(VELTO_PROFILE_FAST);
    }
}

}  // namespace velto_cli
