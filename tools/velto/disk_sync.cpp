#include "disk_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace velto_cli {

namespace {

// A descriptor on the directory's file system; a directory the command may
// search and write but not read is still on it, so the file goes too.
int open_on_file_system(const std::string &directory, const std::string &file) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    return fd;
}

}  // namespace

void disk_sync::add(const std::string &path) {
    if (path == "-") {
        return;
    }
    std::error_code ignored;
    const std::filesystem::path real =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    const std::filesystem::path file = real.empty() ? std::filesystem::path(path) : real;
    struct stat what;
    if (stat(file.c_str(), &what) != 0 || !S_ISREG(what.st_mode)) {
        return;  // not written, or a device or FIFO: nothing on a disk to sync
    }
    directories_.emplace(file.parent_path().string(), file.string());
}

problem_text disk_sync::sync_all() {
    problem_text problem;
    std::set<dev_t> synced;
    for (const auto &[directory, file] : directories_) {
        const int fd = open_on_file_system(directory, file);
        struct stat where;
        if (fd >= 0 && fstat(fd, &where) == 0 && !synced.insert(where.st_dev).second) {
            close(fd);
            continue;
        }
        const bool ok = fd >= 0 && syncfs(fd) == 0;
        if (!ok && problem.empty()) {
            problem = system_error("cannot sync", directory + " to disk");
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    directories_.clear();
    return problem;
}

}  // namespace velto_cli
