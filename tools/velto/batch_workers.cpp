// The pool's side of its workers (forking, feeding, collecting answers,
// replacing a worker that ends mid-line) and the worker's loop in the child.

#include "batch_workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "cleanup.h"

namespace velto_cli {

namespace {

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

bool send_answer(int fd, const problem_text &problem) {
    return write_all(fd, std::to_string(problem.size()) + "\n" + problem);
}

// The lines a worker is fed, read straight from its pipe: the stdio buffers
// it inherited belong to the parent.
class line_reader {
public:
    explicit line_reader(int fd) : fd_(fd) {}

    bool next(std::string &line) {
        while (true) {
            size_t eol = buffer_.find('\n', start_);
            if (eol != std::string::npos) {
                line.assign(buffer_, start_, eol - start_);
                start_ = eol + 1;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;  // the parent is done with this worker
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
    size_t start_ = 0;
};

// A worker that finishes a line waits for its parent to take the answer and
// hand it the next one, which on a machine whose cores are all busy takes a
// good part of a short line's time; so a worker speaking a short line is
// given the next one too. A long line is not queued behind, where another
// worker might have come free for it.
constexpr size_t SHORT_LINE_BYTES = 512;

// The worker's side, in the forked child: the first answer of a worker that
// prepares says whether it could.
[[noreturn]] void serve(const worker_work &work, int in, int out) {
    int status = 0;
    try {
        bool ready = true;
        if (work.prepare) {
            const problem_text problem = work.prepare();
            ready = send_answer(out, problem) && problem.empty();
        }
        if (ready) {
            line_reader lines(in);
            for (std::string line; lines.next(line) && send_answer(out, work.run(line));) {
            }
        }
    } catch (...) {
        status = EXIT_FAILED;  // the parent reports the line it was speaking
    }
    // Nothing of the parent's is run again on the way out: no atexit
    // handler, no static destructor, no stdio buffer it copied.
    _exit(status);
}

}  // namespace

int running_threads() {
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

struct worker_pool::worker_process {
    pid_t pid = -1;
    int to = -1;    // the worker's input
    int from = -1;  // its answers
    std::string received;
    bool starting = false;  // forked, and not yet said whether it has a voice
    bool ready = false;
    struct pending_line {
        size_t index;
        size_t bytes;
    };
    std::deque<pending_line> lines;  // handed to it and not answered yet, in order

    bool busy() const { return !lines.empty(); }
    bool free() const { return ready && lines.empty(); }
    // Free, or speaking a short line with nothing queued behind it.
    bool has_room() const {
        return ready && (lines.empty() || (lines.size() == 1 && lines.front().bytes <= SHORT_LINE_BYTES));
    }

    // Returns the worker's wait status.
    int stop() {
        close_pipes();  // the end of its input: it finishes and leaves
        return reap();
    }

    int reap() {
        int status = 0;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            remove_child(pid);
        }
        pid = -1;
        received.clear();
        starting = ready = false;
        lines.clear();
        return status;
    }

    void close_pipes() {
        if (to >= 0) {
            close(to);
        }
        if (from >= 0) {
            close(from);
        }
        to = from = -1;
    }

    // A whole answer off the front of what was received, if there is one.
    bool take_answer(problem_text &answer) {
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

worker_pool::worker_pool(worker_work work, int workers) : work_(std::move(work)) {
    for (int i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<worker_process>());
    }
    // A worker that ends makes a write to it fail, which is reported.
    signal(SIGPIPE, SIG_IGN);
}

worker_pool::~worker_pool() {
    // All are told to leave before any is waited for.
    for (auto &worker : workers_) {
        worker->close_pipes();
    }
    for (auto &worker : workers_) {
        worker->reap();
    }
}

problem_text worker_pool::fork_one(worker_process &worker) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return std::string("cannot start a batch worker: ") + std::strerror(errno);
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return std::string("cannot start a batch worker: ") + std::strerror(errno);
    }
    // The child must not write out what the parent had buffered.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork_worker();
    if (pid == 0) {
        close(in[1]);
        close(out[0]);
        // Its siblings' pipes too: a sibling sees the end of its input only
        // when no process holds the other end.
        for (auto &other : workers_) {
            other->close_pipes();
        }
        serve(work_, in[0], out[1]);
    }
    const int error = errno;
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return std::string("cannot start a batch worker: ") + std::strerror(error);
    }
    worker.pid = pid;
    worker.to = in[1];
    worker.from = out[0];
    worker.starting = static_cast<bool>(work_.prepare);
    worker.ready = !worker.starting;
    return {};
}

problem_text worker_pool::start_next() { return all_started() ? problem_text() : fork_one(*workers_[started_++]); }

bool worker_pool::has_idle() const {
    return std::any_of(workers_.begin(), workers_.end(), [](const auto &w) { return w->has_room(); });
}

void worker_pool::submit(size_t index, const std::string &line) {
    // A free worker first; a line queued behind another is the second choice.
    auto chosen = std::find_if(workers_.begin(), workers_.end(), [](const auto &w) { return w->free(); });
    if (chosen == workers_.end()) {
        chosen = std::find_if(workers_.begin(), workers_.end(), [](const auto &w) { return w->has_room(); });
    }
    if (chosen == workers_.end()) {
        return;
    }
    worker_process &worker = **chosen;
    worker.lines.push_back({index, line.size()});
    // A failed write shows as the worker's end in collect().
    write_all(worker.to, line + "\n");
}

std::optional<size_t> worker_pool::take_returned() {
    if (returned_.empty()) {
        return std::nullopt;
    }
    size_t index = returned_.front();
    returned_.pop_front();
    return index;
}

void worker_pool::release_idle() {
    for (auto &worker : workers_) {
        if (worker->free()) {
            worker->ready = false;
            worker->close_pipes();  // reaped with the others at the end
        }
    }
}

worker_pool::pool_event worker_pool::collect(size_t &index, problem_text &problem) {
    while (true) {
        std::vector<pollfd> fds;
        std::vector<worker_process *> polled;
        for (auto &worker : workers_) {
            if (worker->busy() && worker->take_answer(problem)) {
                index = worker->lines.front().index;
                worker->lines.pop_front();
                return pool_event::line_done;
            }
            if (worker->busy() || worker->starting) {
                fds.push_back({worker->from, POLLIN, 0});
                polled.push_back(worker.get());
            }
        }
        if (fds.empty()) {
            return pool_event::nothing_left;
        }
        int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return pool_event::nothing_left;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            worker_process &worker = *polled[i];
            char buffer[4096];
            ssize_t n = read(worker.from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                worker.received.append(buffer, static_cast<size_t>(n));
                problem_text answer;
                if (worker.starting && worker.take_answer(answer)) {
                    worker.starting = false;
                    worker.ready = answer.empty();
                    if (!worker.ready) {
                        worker.stop();
                    }
                    return pool_event::look_again;
                }
                continue;
            }
            if (worker.starting) {  // ended before it had a voice: one worker fewer
                worker.stop();
                return pool_event::look_again;
            }
            // The worker ended while speaking the line: that line failed,
            // one queued behind it goes back to be handed out again, and a
            // fresh worker takes the next one.
            index = worker.lines.front().index;
            for (size_t queued = 1; queued < worker.lines.size(); ++queued) {
                returned_.push_back(worker.lines[queued].index);
            }
            if (work_.clear_after) {
                work_.clear_after(index, worker.pid);
            }
            int status = worker.stop();
            problem = "the worker speaking this line ended" +
                      (WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : std::string());
            fork_one(worker);
            return pool_event::line_done;
        }
    }
}

}  // namespace velto_cli
