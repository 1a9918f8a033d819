// The one reader of VELTO_PROFILE. Like VELTO_NUM_THREADS, the variable lets
// a host that cannot make the call choose, and a call outweighs it.

#include "session_profile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace velto {

namespace {

// Until the host chooses, the environment may.
constexpr int UNSET = -1;
std::atomic<int> g_profile{UNSET};

// Anything but the two names leaves the options as they always were.
session_profile profile_from_environment() {
    const char *value = std::getenv("VELTO_PROFILE");
    return value != nullptr && std::strcmp(value, "fast") == 0 ? session_profile::fast : session_profile::exact;
}

}  // namespace

void set_session_profile(session_profile profile) { g_profile.store(static_cast<int>(profile)); }

session_profile current_session_profile() {
    const int chosen = g_profile.load();
    return chosen == UNSET ? profile_from_environment() : static_cast<session_profile>(chosen);
}

}  // namespace velto
