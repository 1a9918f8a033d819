// Loads the voices once, serves HTTP (and Wyoming when asked) until SIGTERM
// or SIGINT, then stops accepting and gives the requests in flight the
// grace period to finish; a second signal ends them at once.
#include "mode_serve.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "fast_session.h"
#include "http_service.h"
#include "report.h"
#include "request_log.h"
#include "usable_cpus.h"
#include "velto.h"
#include "wyoming_service.h"

namespace velto_cli {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Every thread the service starts inherits the mask, so only sigwait sees
// the signals; a client that hangs up must not end the process either.
void take_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void fill_defaults(serve_options &o) {
    if (o.workers == 0) {
        o.workers = velto::usable_cpus();
    }
    if (o.queue == 0) {
        o.queue = 2 * o.workers;
    }
}

class serve_process {
public:
    explicit serve_process(const serve_options &o) : o_(o), workers_(o.workers, o.queue), http_(o, voices_, workers_) {}

    problem_text start() {
        if (problem_text p = voices_.load(o_); !p.empty()) {
            return p;
        }
        if (problem_text p = http_.bind(); !p.empty()) {
            return p;
        }
        if (o_.wyoming_port >= 0) {
            wyoming_.emplace(o_, voices_, workers_);
            if (problem_text p = wyoming_->bind(); !p.empty()) {
                return p;
            }
        }
        http_thread_ = std::thread([this] { http_.run(); });
        if (wyoming_) {
            wyoming_->start();
        }
        service_line("serving http://" + o_.host + ":" + std::to_string(http_.port()) + "/ with " + voices_.names());
        if (wyoming_) {
            service_line("Wyoming on tcp://" + o_.host + ":" + std::to_string(wyoming_->port()));
        }
        return {};
    }

    // Waits for the first signal, stops, and waits for the rest.
    void serve_until_stopped() {
        sigset_t set = stop_signals();
        int signal_number = 0;
        sigwait(&set, &signal_number);
        service_line("stopping: finishing the requests in flight");
        std::thread stopper([this] { stop_and_wait(); });
        wait_for_grace_or_signal(set);
        cut_all();
        stopper.join();
    }

private:
    void stop_and_wait() {
        http_.stop();
        if (wyoming_) {
            wyoming_->stop();
        }
        http_thread_.join();
        if (wyoming_) {
            wyoming_->join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        stopped_cv_.notify_all();
        // The signal waiter is woken by a signal of our own.
        kill(getpid(), SIGTERM);
    }

    // Ends with the stopper's own signal, a second signal from outside, or
    // the grace period.
    void wait_for_grace_or_signal(const sigset_t &set) const {
        auto whole = static_cast<time_t>(o_.grace_seconds);
        timespec limit{whole, static_cast<long>((o_.grace_seconds - static_cast<double>(whole)) * 1e9)};
        siginfo_t info{};
        sigtimedwait(&set, &info, &limit);
    }

    void cut_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        service_line("the grace period is over: ending the requests still in flight");
        http_.cut_all();
        if (wyoming_) {
            wyoming_->cut_all();
        }
    }

    const serve_options &o_;
    voice_table voices_;
    speech_workers workers_;
    http_service http_;
    std::optional<wyoming_service> wyoming_;
    std::thread http_thread_;
    std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
};

}  // namespace

int run_serve(std::span<const char *const> args) {
    serve_parse parsed = parse_serve_options(args, std::getenv("VELTO_SERVE_TOKEN"));
    if (!parsed.ok()) {
        report(parsed.error + " (see velto serve --help)");
        return EXIT_USAGE;
    }
    serve_options &o = parsed.options;
    if (o.help) {
        std::fputs(serve_usage_text().c_str(), stdout);
        return 0;
    }
    fill_defaults(o);
    take_signals();
    velto_set_log_level(o.verbose ? VELTO_LOG_ALL : VELTO_LOG_ERRORS);
    velto_set_num_threads(o.threads);
    choose_session_profile(o.exact_session);
    serve_process service(o);
    if (problem_text p = service.start(); !p.empty()) {
        report(p);
        return EXIT_FAILED;
    }
    service.serve_until_stopped();
    service_line("stopped");
    return 0;
}

}  // namespace velto_cli
