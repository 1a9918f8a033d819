// What the helper gives up of the host's powers: every capability, and, when
// the host runs as root, the root user itself.
#pragma once

#include <sys/types.h>

namespace velto_helper {

// The user and group a root host's helper runs as ("nobody" on Debian): it
// owns no file, so a taken-over helper can change none.
constexpr uid_t UNPRIVILEGED_ID = 65534;

// Drops the capability bounding set (where the helper may), becomes
// UNPRIVILEGED_ID when running as root (unless that id does not exist in its
// user namespace), and clears every capability left. False when a step that
// must hold failed.
bool drop_privileges();

}  // namespace velto_helper
