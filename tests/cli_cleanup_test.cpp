// What a signal undoes in a forked batch worker: its own temporary file and
// nothing of its parent's, and no sibling is signalled on its behalf.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cleanup.h"

namespace {

namespace fs = std::filesystem;

pid_t fork_sleeper() {
    pid_t pid = velto_cli::fork_worker();
    if (pid == 0) {
        for (;;) {
            pause();
        }
    }
    return pid;
}

TEST(ForkWorker, ASignalledChildLeavesItsParentsFileAndSiblingsAlone) {
    velto_cli::install_cleanup_handlers();
    const fs::path file = fs::temp_directory_path() / ("velto-cleanup-" + std::to_string(getpid()) + ".tmp");
    std::ofstream(file) << "the parent's unfinished file";
    velto_cli::set_temporary_file(file.c_str());

    const pid_t sibling = fork_sleeper();
    ASSERT_GT(sibling, 0);
    const pid_t child = velto_cli::fork_worker();
    ASSERT_GE(child, 0);
    if (child == 0) {
        raise(SIGTERM);  // the handler ends the child by the same signal
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(fs::exists(file)) << "the child removed its parent's temporary file";
    EXPECT_EQ(waitpid(sibling, &status, WNOHANG), 0) << "the child signalled its sibling";

    for (pid_t pid : {sibling, child}) {
        velto_cli::remove_child(pid);
    }
    kill(sibling, SIGKILL);
    waitpid(sibling, &status, 0);
    velto_cli::set_temporary_file(nullptr);
    fs::remove(file);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        signal(sig, SIG_DFL);
    }
}

}  // namespace
