// Batch lines spoken by worker processes: each is this program run again as
// "velto --batch - --worker" with the voice options and one thread, fed one
// line at a time through a pipe, answering each with the line's problem.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace velto_cli {

// How this program was started (its argv[0]), to start workers the same
// way: /proc/self/exe names the tool rather than the program under valgrind.
void set_program(const char *argv0);

// The CPUs this process may run on, from its affinity mask (at least 1).
int usable_cpus();

// The worker's side: speaks each line read from standard input and answers
// on standard output. The first answer says whether the voice loaded.
Problem serve_batch(const Options &o);

// The parent's side.
class WorkerPool {
public:
    // At most max_workers workers.
    WorkerPool(const Options &o, int max_workers);
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;
    ~WorkerPool();

    // Starts the first worker and waits for it to load the voice: its
    // problem, if it cannot (all would load it alike).
    Problem start();

    // Starts more workers while the lines still waiting would take the
    // workers running longer than a new one takes to start (both as measured
    // so far): short jobs do not pay for workers that would only load the
    // voice. The new ones join as they are ready.
    void grow(size_t waiting);

    // Whether a worker is free for submit().
    bool has_idle() const;

    // Hands line number `index` to a free worker.
    void submit(size_t index, const std::string &line);

    enum class Event { line_done, look_again, nothing_left };

    // Waits up to timeout_ms (-1: without end) for the next event: a line
    // done (index and problem set); look_again when a worker became free or
    // the time passed; nothing_left when no line is out and no worker is
    // starting.
    Event collect(size_t &index, Problem &problem, int timeout_ms);

private:
    struct Worker;
    Problem spawn(Worker &worker);

    std::vector<std::string> arguments_;
    std::vector<std::unique_ptr<Worker>> workers_;
    double start_seconds_ = 0;  // the first worker's start, until its voice was loaded
    double line_seconds_ = 0;   // the mean time of a line so far
    size_t lines_timed_ = 0;
};

}  // namespace velto_cli
