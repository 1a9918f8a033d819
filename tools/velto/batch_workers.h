// A pool of worker processes forked from this one: each starts with a copy
// of everything this process has made so far (its pages shared until
// written), is fed one line of work at a time through a pipe and answers
// each with the line's problem. What a worker does with a line is the
// caller's (worker_work); the pool knows nothing of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace velto_cli {

// What each worker runs, in the forked child.
struct worker_work {
    // Once, before the worker's first line; a problem ends the worker (the
    // pool has one fewer). Empty: the worker is ready at once.
    std::function<problem_text()> prepare;
    // One line (without its line break); returns the line's problem.
    std::function<problem_text(const std::string &line)> run;
    // Called in the parent when the worker (process worker) ended while
    // speaking line number index, before it is reaped: clears what it left
    // half done. Empty: nothing to clear.
    std::function<void(size_t index, pid_t worker)> clear_after;
};

// The threads this process runs now (0 when that cannot be read). A fork
// copies only the thread that calls it, so workers are forked only while
// this is 1.
int running_threads();

class worker_pool {
public:
    // At most max_workers workers, each running work.
    worker_pool(worker_work work, int max_workers);
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;
    ~worker_pool();

    // Forks the next worker, if one is still to be started: the first one
    // at once gets the line handed out next, while the others are forked.
    // The problem when it could not be started (the pool has one fewer).
    problem_text start_next();
    bool all_started() const { return started_ == workers_.size(); }

    // Whether a worker can take a line: one that is free, or one speaking a
    // short line with none queued behind it.
    bool has_idle() const;

    // Hands line number `index` to a worker, a free one first.
    void submit(size_t index, const std::string &line);

    // A line that was queued for a worker that ended before it spoke it: it
    // is to be handed out again before the lines not yet handed out.
    std::optional<size_t> take_returned();

    // Lets every free worker leave: there is nothing more to hand out, and
    // each takes a while to give back its copy of the parent's memory.
    void release_idle();

    enum class pool_event { line_done, look_again, nothing_left };

    // Waits for the next event: a line done (index and problem set);
    // look_again when a worker became free or ended; nothing_left when no
    // line is out and no worker is starting.
    pool_event collect(size_t &index, problem_text &problem);

private:
    struct worker_process;
    problem_text fork_one(worker_process &worker);

    worker_work work_;
    std::vector<std::unique_ptr<worker_process>> workers_;
    size_t started_ = 0;  // workers forked or given up
    std::deque<size_t> returned_;
};

}  // namespace velto_cli
