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
    WorkerPool(const Options &o, int workers);
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;
    ~WorkerPool();

    // Starts the workers at once and waits for the first to load the voice:
    // its problem, if it cannot (all load it alike). The others join as
    // they are ready.
    Problem start();

    // Whether a worker is free for submit().
    bool has_idle() const;

    // Hands line number `index` to a free worker.
    void submit(size_t index, const std::string &line);

    enum class Event { line_done, worker_ready, nothing_left };

    // Waits for the next event: a line done (index and problem set), a
    // worker that became free, or nothing_left when no line is out and no
    // worker is starting.
    Event collect(size_t &index, Problem &problem);

private:
    struct Worker;
    Problem spawn(Worker &worker);

    std::vector<std::string> arguments_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace velto_cli
