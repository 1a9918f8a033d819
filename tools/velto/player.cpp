/*
 * Finds an audio player on PATH, runs it as a child process and feeds it PCM through a pipe on its
 * standard input. find_player supplies the path for start, which must succeed before write and
 * finish are used. finish closes the pipe and collects the exit status, while the destructor
 * terminates a player that was not finished. pipe_ and pid_ are -1 when there is nothing left to
 * close or reap.
 */
#include "player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cleanup.h"
#include "wav_format.h"

extern char **environ;

namespace velto_cli {

namespace {

constexpr std::array PLAYERS{"aplay", "pw-play", "paplay"};

// A directory can carry execute permission too, so only regular files count.
bool is_executable(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(std::string_view name) {
    const char *env = std::getenv("PATH");
    std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the current directory: "/a::/b" tries /a/aplay, ./aplay, then /b/aplay.
    while (true) {
        size_t colon = path.find(':');
        std::string dir(path.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
        if (is_executable(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        path.remove_prefix(colon + 1);
    }
}

// Each player's words for raw mono 16-bit little-endian audio on its input.
std::vector<std::string> player_arguments(const std::string &name, int rate) {
    const std::string r = std::to_string(rate);
    if (name == "aplay") {
        return {"-q", "-t", "raw", "-f", "S16_LE", "-c", "1", "-r", r, "-"};
    }
    if (name == "pw-play") {
        return {"--format", "s16", "--channels", "1", "--rate", r, "-"};
    }
    // Reached for paplay and any name without a branch above; without a file argument paplay reads
    // standard input.
    return {"--raw", "--format=s16le", "--channels=1", "--rate=" + r};
}

}  // namespace

problem_text find_player(std::string &path) {
    for (const char *name : PLAYERS) {
        path = find_on_path(name);
        if (!path.empty()) {
            return {};
        }
    }
    return "no audio player found (looked for aplay, pw-play and paplay on PATH); write a file with -o FILE.wav "
           "or stream with --raw";
}

player_sink::~player_sink() {
    if (pipe_ >= 0) {
        close(pipe_);
    }
    if (pid_ > 0) {
        // Without the signal, waitpid would last until the queued audio had played.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        remove_child(pid_);
    }
}

problem_text player_sink::start(const std::string &path, int sample_rate) {
    name_ = path.substr(path.rfind('/') + 1);
    std::vector<std::string> words = player_arguments(name_, sample_rate);
    // Inserted before argv takes its pointers, since a later change to words could leave them
    // dangling.
    words.insert(words.begin(), path);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec is cleared on the copy made by dup2, so the player keeps just its standard
    // input from this pipe. A write end left open in it would keep end-of-file from arriving.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::string("cannot start ") + name_ + ": " + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    int error = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the read end still open here, writes to a dead player would fill the pipe and block
    // instead of failing.
    close(fds[0]);
    if (error != 0) {
        close(fds[1]);
        pid_ = -1;
        return std::string("cannot start ") + path + ": " + std::strerror(error);
    }
    pipe_ = fds[1];
    // Ctrl-C, SIGTERM or a hang-up that ends the command ends the player at
    // once too, instead of letting it play out the audio in its pipe.
    add_child(pid_);
    // A player that goes away makes a write fail, which is reported, rather
    // than ending the command silently.
    signal(SIGPIPE, SIG_IGN);
    return {};
}

problem_text player_sink::write(std::span<const int16_t> samples, size_t silence_before) {
    velto::pcm_bytes(samples.data(), samples.size(), silence_before, bytes_);
    for (size_t done = 0; done < bytes_.size();) {
        // Blocks while the pipe is full, and may take only part of the bytes; done marks where to
        // go on.
        ssize_t n = ::write(pipe_, bytes_.data() + done, bytes_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "the audio player " + name_ + " stopped taking audio: " + std::strerror(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

problem_text player_sink::finish() {
    close(pipe_);
    pipe_ = -1;
    int status = 0;
    pid_t pid = pid_;
    // Cleared before the wait so that the destructor can't signal or reap this process again.
    pid_ = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            remove_child(pid);
            return "cannot wait for the audio player " + name_ + ": " + std::strerror(errno);
        }
    }
    remove_child(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return "the audio player " + name_ + " failed (" +
           (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status))) +
           ")";
}

}  // namespace velto_cli
