#include "landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "address_sanitizer.h"

namespace velto_helper {
namespace {

// The kernel's structures as of Landlock ABI 6; older kernels read only the
// fields they know, newer ones accept these.
struct ruleset_attributes {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

struct path_beneath {
    uint64_t allowed_access;
    int32_t parent_fd;
} __attribute__((packed));

constexpr uint64_t READ_FILE = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr uint64_t READ_DIR = LANDLOCK_ACCESS_FS_READ_DIR;
// Every file-system right of ABI 1, and what each later ABI added: making
// links between directories (2), truncating (3), device ioctls (5).
constexpr uint64_t FS_RIGHTS_ABI1 = (uint64_t{1} << 13) - 1;
constexpr uint64_t FS_REFER = uint64_t{1} << 13;
constexpr uint64_t FS_TRUNCATE = uint64_t{1} << 14;
constexpr uint64_t FS_IOCTL_DEV = uint64_t{1} << 15;
// TCP bind and connect (4); abstract Unix sockets and signals outside the
// helper's own domain (6).
constexpr uint64_t NET_TCP = 0x3;
constexpr uint64_t SCOPE_ABSTRACT_UNIX_AND_SIGNALS = 0x3;

struct read_rule {
    const char *path;
    uint64_t access;
};

// What glibc reads when espeak-ng selects the C.UTF-8 locale at its start.
constexpr read_rule LOCALE_RULES[] = {
    {"/usr/lib/locale", READ_FILE | READ_DIR},
    {"/usr/share/locale/locale.alias", READ_FILE},
    {"/usr/lib/x86_64-linux-gnu/gconv", READ_FILE | READ_DIR},
};

int g_ruleset = -1;

int abi_version() {
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
}

ruleset_attributes handled_for(int abi) {
    ruleset_attributes handled{FS_RIGHTS_ABI1, 0, 0};
    if (abi >= 2) {
        handled.handled_access_fs |= FS_REFER;
    }
    if (abi >= 3) {
        handled.handled_access_fs |= FS_TRUNCATE;
    }
    if (abi >= 4) {
        handled.handled_access_net = NET_TCP;
    }
    if (abi >= 5) {
        handled.handled_access_fs |= FS_IOCTL_DEV;
    }
    if (abi >= 6) {
        handled.scoped = SCOPE_ABSTRACT_UNIX_AND_SIGNALS;
    }
    return handled;
}

size_t attributes_size(int abi) {
    if (abi >= 6) {
        return sizeof(ruleset_attributes);
    }
    return abi >= 4 ? offsetof(ruleset_attributes, scoped) : offsetof(ruleset_attributes, handled_access_net);
}

// A path that is not there is no rule (a system without a locale archive).
bool add_read_rule(int ruleset, const char *path, uint64_t access) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const path_beneath rule{access, fd};
    const bool added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    close(fd);
    return added;
}

}  // namespace

landlock_result prepare_file_system_rules(const char *data_dir) {
    const int abi = abi_version();
    if (abi < 1) {
        return landlock_result::unsupported;
    }
    ruleset_attributes handled = handled_for(abi);
    g_ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &handled, attributes_size(abi), 0));
    if (g_ruleset < 0) {
        return landlock_result::failed;
    }
    // The data directory must be there: without it the rules would allow
    // nothing espeak-ng needs.
    const int data = open(data_dir, O_PATH | O_CLOEXEC | O_DIRECTORY);
    if (data < 0) {
        return landlock_result::failed;
    }
    close(data);
    bool added = add_read_rule(g_ruleset, data_dir, READ_FILE | READ_DIR);
    for (const read_rule &rule : LOCALE_RULES) {
        added = added && add_read_rule(g_ruleset, rule.path, rule.access);
    }
    // AddressSanitizer reads its own memory map to write a report.
    if (ADDRESS_SANITIZER) {
        added = added && add_read_rule(g_ruleset, "/proc/self", READ_FILE | READ_DIR);
    }
    return added ? landlock_result::applied : landlock_result::failed;
}

landlock_result restrict_file_system() {
    if (g_ruleset < 0) {
        return landlock_result::unsupported;
    }
    const bool restricted = syscall(SYS_landlock_restrict_self, g_ruleset, 0) == 0;
    close(g_ruleset);
    g_ruleset = -1;
    return restricted ? landlock_result::applied : landlock_result::failed;
}

}  // namespace velto_helper
