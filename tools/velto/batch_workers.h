// Batch lines spoken by worker processes forked from this one once it has
// loaded the voice with a single-threaded session: each worker starts at
// once with that session (its pages shared until written), is fed one line
// at a time through a pipe and answers each with the line's problem.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"
#include "voice.h"

namespace velto_cli {

// The threads this process runs now (0 when that cannot be read). A fork
// copies only the thread that calls it, so workers are forked only while
// this is 1.
int running_threads();

class worker_pool {
public:
    // At most max_workers workers, speaking with the loaded voice.
    worker_pool(const command_options &o, const located_voice &voice, int max_workers);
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

    const command_options &options_;
    const located_voice &voice_;
    std::vector<std::unique_ptr<worker_process>> workers_;
    size_t started_ = 0;  // workers forked or given up
    std::deque<size_t> returned_;
};

}  // namespace velto_cli
