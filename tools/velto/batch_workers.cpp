#include "batch_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "modes.h"
#include "voice.h"

extern char **environ;

namespace velto_cli {

namespace {

std::string g_program = "/proc/self/exe";

// An answer is its length in decimal, a line break and that many bytes; an
// empty one means success.
bool write_all(int fd, const std::string &bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool send_answer(const Problem &problem) {
    return write_all(STDOUT_FILENO, std::to_string(problem.size()) + "\n" + problem);
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// The options a worker needs to load the voice as the parent was asked to.
std::vector<std::string> worker_arguments(const Options &o) {
    std::vector<std::string> args{"--batch", "-", "--worker"};
    auto add = [&](const char *name, const std::string &value) {
        if (!value.empty()) {
            args.push_back(std::string(name) + "=" + value);
        }
    };
    add("--model", o.model);
    add("--config", o.config);
    add("--espeak-data", o.espeak_data);
    add("--speed", o.speed ? number(*o.speed) : "");
    add("--noise", o.noise ? number(*o.noise) : "");
    add("--noise-w", o.noise_w ? number(*o.noise_w) : "");
    add("--speaker", o.speaker ? std::to_string(*o.speaker) : "");
    add("--threads", std::to_string(o.threads.value_or(1)));
    if (o.quiet) {
        args.emplace_back("--quiet");
    }
    if (o.verbose) {
        args.emplace_back("--verbose");
    }
    return args;
}

}  // namespace

void set_program(const char *argv0) {
    if (argv0 != nullptr && argv0[0] != '\0') {
        g_program = argv0;
    }
}

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

Problem serve_batch(const Options &o) {
    Engine engine;
    Voice voice;
    Problem problem = start_voice(o, engine, voice);
    if (!send_answer(problem) || !problem.empty()) {
        return {};
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n = 0;
    while ((n = getline(&line, &capacity, stdin)) > 0) {
        std::string text(line, static_cast<size_t>(n));
        if (text.ends_with('\n')) {
            text.pop_back();
        }
        if (!send_answer(speak_batch_line(voice, text))) {
            break;
        }
    }
    std::free(line);
    return {};
}

struct WorkerPool::Worker {
    pid_t pid = -1;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
    std::string received;
    bool starting = false;  // started, and not yet said whether the voice loaded
    bool ready = false;     // loaded the voice
    bool busy = false;
    size_t index = 0;                             // of the line it speaks
    std::chrono::steady_clock::time_point since;  // of its start, then of its line

    // Returns the worker's wait status.
    int stop() {
        int status = 0;
        if (to >= 0) {
            close(to);  // the worker's end of input: it finishes and leaves
        }
        if (from >= 0) {
            close(from);
        }
        to = from = -1;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            remove_child(pid);
        }
        pid = -1;
        received.clear();
        starting = ready = busy = false;
        return status;
    }

    // Reads until the worker says whether it loaded the voice.
    Problem await_ready() {
        char buffer[4096];
        Problem answer;
        while (!take_answer(answer)) {
            ssize_t n = read(from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return "a batch worker ended before loading the voice";
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        starting = false;
        ready = answer.empty();
        return answer;
    }

    // A whole answer off the front of what was received, if there is one.
    bool take_answer(Problem &answer) {
        size_t eol = received.find('\n');
        if (eol == std::string::npos) {
            return false;
        }
        size_t length = std::strtoull(received.c_str(), nullptr, 10);
        if (received.size() - eol - 1 < length) {
            return false;
        }
        answer = received.substr(eol + 1, length);
        received.erase(0, eol + 1 + length);
        return true;
    }
};

WorkerPool::WorkerPool(const Options &o, int workers) : arguments_(worker_arguments(o)) {
    for (int i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<Worker>());
    }
    // A worker that ends makes a write to it fail, which is reported.
    signal(SIGPIPE, SIG_IGN);
}

WorkerPool::~WorkerPool() {
    for (auto &worker : workers_) {
        worker->stop();
    }
}

Problem WorkerPool::spawn(Worker &worker) {
    std::vector<std::string> words = arguments_;
    words.insert(words.begin(), "velto");
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return std::string("cannot start a batch worker: ") + std::strerror(errno);
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return std::string("cannot start a batch worker: ") + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    // A name without a slash is looked up in PATH, as the shell found it.
    int error = posix_spawnp(&worker.pid, g_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (error != 0) {
        close(in[1]);
        close(out[0]);
        worker.pid = -1;
        return std::string("cannot start a batch worker: ") + std::strerror(error);
    }
    add_child(worker.pid);
    worker.to = in[1];
    worker.from = out[0];
    worker.starting = true;
    worker.since = std::chrono::steady_clock::now();
    return {};
}

Problem WorkerPool::start() {
    Worker &first = *workers_.front();
    if (Problem p = spawn(first); !p.empty()) {
        return p;
    }
    Problem problem = first.await_ready();
    start_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - first.since).count();
    return problem;
}

void WorkerPool::grow(size_t waiting) {
    // A line still being spoken has taken at least as long as it has run.
    const auto now = std::chrono::steady_clock::now();
    double line_seconds = line_seconds_;
    size_t running = 0;
    for (const auto &worker : workers_) {
        running += worker->pid > 0 ? 1 : 0;
        if (worker->busy) {
            line_seconds = std::max(line_seconds, std::chrono::duration<double>(now - worker->since).count());
        }
    }
    const double wanted = 1.0 + static_cast<double>(waiting) * line_seconds / std::max(start_seconds_, 1e-3);
    for (auto &worker : workers_) {
        if (static_cast<double>(running) >= wanted) {
            return;
        }
        if (worker->pid <= 0 && spawn(*worker).empty()) {
            ++running;
        }
    }
}

bool WorkerPool::has_idle() const {
    for (const auto &worker : workers_) {
        if (worker->ready && !worker->busy) {
            return true;
        }
    }
    return false;
}

void WorkerPool::submit(size_t index, const std::string &line) {
    for (auto &worker : workers_) {
        if (worker->ready && !worker->busy) {
            worker->busy = true;
            worker->index = index;
            worker->since = std::chrono::steady_clock::now();
            // A failed write shows as the worker's end in collect().
            write_all(worker->to, line + "\n");
            return;
        }
    }
}

WorkerPool::Event WorkerPool::collect(size_t &index, Problem &problem, int timeout_ms) {
    while (true) {
        std::vector<pollfd> fds;
        std::vector<Worker *> polled;
        for (auto &worker : workers_) {
            if (worker->busy && worker->take_answer(problem)) {
                worker->busy = false;
                index = worker->index;
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - worker->since).count();
                line_seconds_ = (line_seconds_ * static_cast<double>(lines_timed_) + seconds) /
                                static_cast<double>(lines_timed_ + 1);
                ++lines_timed_;
                return Event::line_done;
            }
            if (worker->busy || worker->starting) {
                fds.push_back({worker->from, POLLIN, 0});
                polled.push_back(worker.get());
            }
        }
        if (fds.empty()) {
            return Event::nothing_left;
        }
        int ready = poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Event::nothing_left;
        }
        if (ready == 0) {
            return Event::look_again;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            Worker &worker = *polled[i];
            char buffer[4096];
            ssize_t n = read(worker.from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                worker.received.append(buffer, static_cast<size_t>(n));
                Problem answer;
                if (worker.starting && worker.take_answer(answer)) {
                    worker.starting = false;
                    worker.ready = answer.empty();
                    if (!worker.ready) {
                        worker.stop();
                    }
                    return Event::look_again;
                }
                continue;
            }
            if (worker.starting) {  // ended before loading the voice: one worker fewer
                worker.stop();
                continue;
            }
            // The worker ended while speaking the line: that line failed,
            // and a fresh worker takes the next one.
            index = worker.index;
            int status = worker.stop();
            problem = "the worker speaking this line ended" +
                      (WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : std::string());
            spawn(worker);
            return Event::line_done;
        }
    }
}

}  // namespace velto_cli
