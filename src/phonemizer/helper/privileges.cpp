#include "privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velto_helper {
namespace {

// Without CAP_SETPCAP (an ordinary host) the set cannot be changed, and with
// no-new-privileges and no execve it grants nothing anyway.
void drop_bounding_set() {
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap) {
        prctl(PR_CAPBSET_DROP, cap);
    }
}

// EINVAL: the id is not mapped in this user namespace, whose root is then
// not the machine's root; EPERM from setgroups: the namespace forbids it.
bool become_unprivileged() {
    if (setgroups(0, nullptr) != 0 && errno != EPERM) {
        return false;
    }
    if (setresgid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 && errno != EINVAL) {
        return false;
    }
    return setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0 || errno == EINVAL;
}

bool clear_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 && syscall(SYS_capset, &header, none) == 0;
}

}  // namespace

bool drop_privileges() {
    drop_bounding_set();
    if ((getuid() == 0 || geteuid() == 0) && !become_unprivileged()) {
        return false;
    }
    return clear_capabilities();
}

}  // namespace velto_helper
