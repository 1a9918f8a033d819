// Speaking every line of a JSON Lines file into its own WAV file, in this
// process or spread over worker processes forked from it; either way the
// files, the reports and the exit status are the same.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <optional>

#include "atomic_file.h"
#include "audio_sinks.h"
#include "batch_line.h"
#include "batch_workers.h"
#include "disk_sync.h"
#include "input.h"
#include "modes.h"
#include "speaking.h"
#include "usable_cpus.h"
#include "voice.h"
#include "wav_file.h"

namespace velto_cli {

namespace {

// Two spellings of one file name the same output, and so do a symbolic
// link (even one whose target is not there yet) and what it leads to.
std::string output_key(const std::string &output) {
    char written[PATH_MAX];
    const std::string target = velto::written_path(output.c_str(), written) ? std::string(written) : output;
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ignored), ignored);
    return path.empty() ? target : path.string();
}

// What can be told of a line before it is spoken, in the order the lines
// come: the line itself, and whether an earlier line names its output.
class line_checks {
public:
    problem_text check(size_t index, const std::string &line) {
        batch_request job = parse_batch_line(line);
        if (!job.ok()) {
            return job.error;
        }
        if (!has_words(job.text)) {
            return "empty text: nothing to speak";
        }
        if (job.output == "-") {
            return "\"output\" is \"-\": a batch writes files, not standard output";
        }
        auto [at, added] = first_line_.emplace(output_key(job.output), index);
        if (!added) {
            return job.output + " is the output of line " + std::to_string(at->second + 1) + " already";
        }
        return {};
    }

    // The outputs of every line checked so far, for the batch's one sync.
    void add_outputs(disk_sync &sync) const {
        for (const auto &[output, line] : first_line_) {
            sync.add(output);
        }
    }

private:
    std::map<std::string, size_t> first_line_;
};

// Reports each line's problem in the order of the lines.
class batch_reporter {
public:
    batch_reporter(std::string name, size_t lines, bool quiet)
        : name_(std::move(name)), results_(lines), progress_(lines, lines >= 2 && !quiet) {}

    void job() { ++jobs_; }

    void done(size_t index, problem_text problem) {
        results_[index] = std::move(problem);
        for (; next_ < results_.size() && results_[next_]; ++next_) {
            if (!results_[next_]->empty()) {
                ++failed_;
                progress_.erase();
                report(name_ + ":" + std::to_string(next_ + 1) + ": " + *results_[next_]);
            }
            progress_.advance(next_ + 1);
        }
    }

    problem_text outcome() {
        progress_.erase();
        if (failed_ > 0) {
            return std::to_string(failed_) + " of " + std::to_string(jobs_) + " lines failed";
        }
        return {};
    }

private:
    std::string name_;
    std::vector<std::optional<problem_text>> results_;  // empty: not done yet
    progress_bar progress_;
    size_t next_ = 0;
    int jobs_ = 0;
    int failed_ = 0;
};

void speak_here(const located_voice &voice, const std::vector<std::string> &lines, line_checks &checks,
                batch_reporter &reporter) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_blank_batch_line(lines[i])) {
            reporter.done(i, {});
            continue;
        }
        reporter.job();
        problem_text problem = checks.check(i, lines[i]);
        reporter.done(i, problem.empty() ? speak_batch_line(voice, lines[i]) : problem);
    }
}

// A worker speaks with the parent's session, unless --threads asks for other
// than one thread: then it loads a session of its own with that many before
// its first line. own and speaking live in the worker's copy of this frame.
worker_work batch_work(const command_options &o, const std::vector<std::string> &lines, located_voice &own,
                       const located_voice *&speaking) {
    worker_work work;
    // A worker killed mid line leaves its WAV file's temporary beside the
    // destination.
    work.clear_after = [&lines](size_t index, pid_t worker) {
        batch_request job = parse_batch_line(lines[index]);
        if (job.ok()) {
            velto::remove_temporaries_of(job.output.c_str(), worker);
        }
    };
    if (o.threads && *o.threads != 1) {
        work.prepare = [&o, &own, &speaking] {
            velto_set_num_threads(*o.threads);
            problem_text problem = locate_voice(o, own, false);
            if (problem.empty()) {
                problem = load_voice(o, own);
            }
            speaking = &own;
            return problem;
        };
    }
    work.run = [&speaking](const std::string &line) { return speak_batch_line(*speaking, line); };
    return work;
}

problem_text speak_in_workers(const command_options &o, const located_voice &voice,
                              const std::vector<std::string> &lines, int workers, line_checks &checks,
                              batch_reporter &reporter) {
    if (running_threads() != 1) {  // a fork would copy one of them only
        velto_prepare_forks(0);
        speak_here(voice, lines, checks, reporter);
        return {};
    }
    located_voice own;
    const located_voice *speaking = &voice;
    worker_pool pool(batch_work(o, lines, own, speaking), workers);
    // Once every worker is forked, the phonemizer helpers started for them
    // belong to them alone; a worker forked again later starts its own.
    auto start_worker = [&pool] {
        problem_text p = pool.start_next();
        if (pool.all_started()) {
            velto_prepare_forks(0);
        }
        return p;
    };
    if (problem_text p = start_worker(); !p.empty()) {
        return p;
    }
    // The lines are checked as they are handed out, in their order, so the
    // first workers need not wait for the last line's check.
    size_t next = 0;
    auto next_job = [&]() -> std::optional<size_t> {
        for (; next < lines.size(); ++next) {
            if (is_blank_batch_line(lines[next])) {
                reporter.done(next, {});
                continue;
            }
            reporter.job();
            if (problem_text p = checks.check(next, lines[next]); !p.empty()) {
                reporter.done(next, p);
                continue;
            }
            return next++;
        }
        return std::nullopt;
    };
    std::optional<size_t> job;  // checked, and not handed out yet
    auto fetch = [&] {
        if (!job) {
            job = pool.take_returned();
        }
        if (!job) {
            job = next_job();
        }
    };
    size_t index = 0;
    problem_text problem;
    while (true) {
        for (fetch(); job && pool.has_idle(); job.reset(), fetch()) {
            pool.submit(*job, lines[*job]);
        }
        if (!pool.all_started()) {
            start_worker();  // one fewer worker if it cannot be started
            continue;
        }
        if (!job) {
            pool.release_idle();
        }
        worker_pool::pool_event event = pool.collect(index, problem);
        if (event == worker_pool::pool_event::nothing_left) {
            break;
        }
        if (event == worker_pool::pool_event::line_done) {
            reporter.done(index, problem);
        }
    }
    for (fetch(); job; job.reset(), fetch()) {  // every worker ended and none could start again
        reporter.done(*job, "no batch worker is left to speak this line");
    }
    return {};
}

}  // namespace

problem_text speak_batch_line(const located_voice &voice, const std::string &line) {
    batch_request job = parse_batch_line(line);
    if (!job.ok()) {
        return job.error;
    }
    if (!has_words(job.text)) {
        return "empty text: nothing to speak";
    }
    if (problem_text p = output_problem(job.output); !p.empty()) {
        return p;
    }
    wav_sink wav;
    if (problem_text p = wav.open(job.output, voice.sample_rate); !p.empty()) {
        return p;
    }
    progress_bar none(0, false);
    if (problem_text p = speak_text(voice, job.text, wav, none); !p.empty()) {
        return p;
    }
    return wav.finish();
}

problem_text run_batch(const command_options &o) {
    std::vector<std::string> lines;
    if (problem_text p = read_lines(o.batch_file, lines); !p.empty()) {
        return p;
    }
    const std::string name = o.batch_file == "-" ? std::string("standard input") : o.batch_file;
    size_t job_lines = static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return !is_blank_batch_line(l); }));
    // More workers than CPUs would only take turns on them, each with a
    // phonemizer helper of its own: --jobs is capped at the CPUs.
    const int cpus = std::max(velto::usable_cpus(), 1);
    const int jobs = std::min(o.jobs.value_or(cpus), cpus);
    const bool in_workers = jobs > 1 && job_lines > 1;
    const int workers = static_cast<int>(std::min(job_lines, static_cast<size_t>(std::max(jobs, 1))));
    if (in_workers) {
        // The workers are forked with this session: one thread, so that
        // this process has no other thread when it forks.
        velto_set_num_threads(1);
    }
    engine_state engine;
    located_voice voice;
    if (problem_text p = locate_voice(o, voice, false); !p.empty()) {
        return p;
    }
    if (problem_text p = engine.start(o); !p.empty()) {
        return p;
    }
    if (in_workers) {
        // Each worker's phonemizer starts while this process loads the voice.
        velto_prepare_forks(workers);
    }
    if (problem_text p = load_voice(o, voice); !p.empty()) {
        return p;
    }
    batch_reporter reporter(name, lines.size(), o.quiet);
    line_checks checks;
    if (!in_workers) {
        speak_here(voice, lines, checks, reporter);
    } else if (problem_text p = speak_in_workers(o, voice, lines, workers, checks, reporter); !p.empty()) {
        return p;
    }
    // The files are whole in place; the batch succeeds once they are on disk.
    disk_sync sync;
    checks.add_outputs(sync);
    problem_text outcome = reporter.outcome();
    problem_text synced = sync.sync_all();
    return outcome.empty() ? synced : outcome;
}

}  // namespace velto_cli
