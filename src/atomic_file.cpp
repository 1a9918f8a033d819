// Files written whole or not at all, through a temporary file and a rename.

#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace velto {

namespace {

// As the kernel's own limit on links followed in one path.
constexpr int MAX_LINK_HOPS = 40;
// Leaves room in a file name (at most 255 bytes) for the temporary's dot,
// separators, writer's process id and suffix.
constexpr size_t MAX_BASE_IN_TEMPORARY = 200;
constexpr int MAX_NAME_ATTEMPTS = 100;

// The directory part of path with its slash ("dir/", "/"), or "" for a name
// in the working directory; and where the base name starts.
size_t base_name_start(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

bool copy_path(char (&out)[PATH_MAX], const char *first, size_t first_length, const char *second) {
    const size_t second_length = std::strlen(second);
    if (first_length + second_length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memmove(out, first, first_length);
    std::memcpy(out + first_length, second, second_length + 1);
    return true;
}

// Whether the link at path is one of procfs's links to open files
// (/dev/stdout leads to /proc/self/fd/1): what it names is the file behind a
// descriptor, which must be written where it is, never replaced.
bool is_descriptor_link(const char *path) {
    char directory[PATH_MAX];
    const size_t base = base_name_start(path);
    if (!copy_path(directory, path, base, ".")) {
        return true;
    }
    struct statfs filesystem;
    return statfs(directory, &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from path to the file they end at (which need not
// exist). info describes that file when exists is set. Fails (EXDEV) at a
// link to an open file's descriptor.
bool follow_links(const char *path, char (&out)[PATH_MAX], struct stat &info, bool &exists) {
    if (!copy_path(out, "", 0, path)) {
        return false;
    }
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        if (lstat(out, &info) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
        if (is_descriptor_link(out)) {
            errno = EXDEV;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(out, link, sizeof link - 1);
        if (length < 0) {
            return false;
        }
        link[length] = '\0';
        // A relative link is read from the directory that holds it.
        const size_t keep = link[0] == '/' ? 0 : base_name_start(out);
        if (!copy_path(out, out, keep, link)) {
            return false;
        }
    }
    errno = ELOOP;
    return false;
}

// What every temporary file of target by process pid is named with first:
// ".BASE.PID-" in target's directory, a suffix and ".tmp" follow.
void temporary_prefix(const char *target, pid_t pid, char (&out)[PATH_MAX]) {
    const size_t base = base_name_start(target);
    (void)std::snprintf(out, sizeof out, "%.*s.%.*s.%d-", static_cast<int>(base), target,
                        static_cast<int>(MAX_BASE_IN_TEMPORARY), target + base, static_cast<int>(pid));
}

// A name no other writer is likely to pick at the same moment; O_EXCL
// settles the rest.
void temporary_name(const char *target, char (&out)[PATH_MAX], int attempt) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                   (static_cast<uint64_t>(counter.fetch_add(1) + 1) << 20) ^ static_cast<uint64_t>(attempt);
    mix *= 0x9E3779B97F4A7C15ull;
    static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char suffix[7];
    for (char &c : suffix) {
        c = DIGITS[(mix >> 40) % 36];
        mix *= 0x2545F4914F6CDD1Dull;
    }
    suffix[6] = '\0';
    // Fits: create_temporary checked the target's length.
    char prefix[PATH_MAX];
    temporary_prefix(target, getpid(), prefix);
    const size_t length = std::strlen(prefix);
    std::memcpy(out, prefix, length);
    std::memcpy(out + length, suffix, 6);
    std::memcpy(out + length + 6, ".tmp", sizeof ".tmp");
}

// Opens a new temporary file beside target, or returns -1.
int create_temporary(const char *target, char (&out)[PATH_MAX]) {
    if (std::strlen(target) + 32 >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        temporary_name(target, out, attempt);
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

bool atomic_file::open(const char *path) {
    abandon();
    // No file name to give a temporary file's rename: opened as it is, these
    // fail as they always did.
    const size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/') {
        return open_direct(path);
    }
    struct stat info;
    bool exists = false;
    if (!follow_links(path, target_, info, exists)) {
        return open_direct(path);  // the open reports what is wrong with the path
    }
    if (exists && !S_ISREG(info.st_mode)) {
        return open_direct(path);
    }
    // Replacing a file must not succeed where writing into it would fail.
    if (exists && faccessat(AT_FDCWD, target_, W_OK, AT_EACCESS) != 0) {
        return false;
    }
    fd_ = create_temporary(target_, temporary_);
    if (fd_ < 0) {
        temporary_[0] = '\0';
        return open_direct(path);  // a directory that admits no new file
    }
    if (exists) {
        fchmod(fd_, info.st_mode & 0777);  // best effort, as the old file's owner may differ
    }
    return true;
}

bool atomic_file::open_direct(const char *path) {
    temporary_[0] = '\0';
    if (!copy_path(target_, "", 0, path)) {
        return false;
    }
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        return false;
    }
    struct stat info;
    direct_regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    direct_device_ = info.st_dev;
    direct_inode_ = info.st_ino;
    return true;
}

namespace {

// Writes all of data, at offset when one is given, else at the file's
// position; a short write is carried on and EINTR retried.
bool write_fully(int fd, const void *data, size_t size, std::optional<off_t> offset) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = offset ? ::pwrite(fd, bytes, size, *offset) : ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        if (offset) {
            *offset += n;
        }
    }
    return true;
}

}  // namespace

bool atomic_file::write(const void *data, size_t size) { return write_fully(fd_, data, size, std::nullopt); }

bool atomic_file::write_at(off_t offset, const void *data, size_t size) { return write_fully(fd_, data, size, offset); }

bool atomic_file::commit(bool flush_to_disk) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (direct()) {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    if ((flush_to_disk && fsync(fd_) != 0) || close(fd_) != 0) {
        const int error = errno;
        fd_ = -1;
        unlink(temporary_);
        temporary_[0] = '\0';
        errno = error;
        return false;
    }
    fd_ = -1;
    const bool renamed = std::rename(temporary_, target_) == 0;
    const int error = errno;
    if (!renamed) {
        unlink(temporary_);
    }
    temporary_[0] = '\0';
    errno = error;
    return renamed;
}

void atomic_file::abandon() {
    if (fd_ < 0) {
        return;
    }
    const int error = errno;
    close(fd_);
    fd_ = -1;
    if (!direct()) {
        unlink(temporary_);
        temporary_[0] = '\0';
    } else if (direct_regular_) {
        // Never a device such as /dev/full, nor a symbolic link or a file
        // that took the written one's place meanwhile.
        struct stat now;
        if (lstat(target_, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == direct_device_ &&
            now.st_ino == direct_inode_) {
            unlink(target_);
        }
    }
    errno = error;
}

bool written_path(const char *path, char (&out)[PATH_MAX]) {
    struct stat info;
    bool exists = false;
    return follow_links(path, out, info, exists);
}

void remove_temporaries_of(const char *path, pid_t pid) {
    char target[PATH_MAX];
    if (!written_path(path, target)) {
        return;
    }
    char prefix[PATH_MAX];
    temporary_prefix(target, pid, prefix);
    const size_t base = base_name_start(prefix);
    const char *name_start = prefix + base;
    const size_t start_length = std::strlen(name_start);
    char directory[PATH_MAX];
    if (!copy_path(directory, prefix, base, ".")) {
        return;
    }
    DIR *dir = opendir(directory);
    if (dir == nullptr) {
        return;
    }
    constexpr size_t SUFFIX_AND_ENDING = 6 + sizeof ".tmp" - 1;
    while (const dirent *entry = readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length == start_length + SUFFIX_AND_ENDING && std::strncmp(entry->d_name, name_start, start_length) == 0 &&
            std::strcmp(entry->d_name + length - 4, ".tmp") == 0) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

}  // namespace velto
