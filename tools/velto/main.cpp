// The velto command: speaks text with the library's public interface only.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>

#include "cleanup.h"
#include "default_threads.h"
#include "fast_session.h"
#include "heap.h"
#include "library_lines.h"
#include "modes.h"
#include "options.h"
#include "report.h"
#include "serve/mode_serve.h"
#include "velto.h"

namespace velto_cli {

namespace {

problem_text run_mode(const command_options &o) {
    switch (o.mode) {
        case command_mode::help:
            std::fputs(usage_text().c_str(), stdout);
            return {};
        case command_mode::version:
            std::printf("velto %s\n", velto_version());
            return {};
        case command_mode::phonemes:
            return run_phonemes(o);
        case command_mode::info:
            return run_info(o);
        case command_mode::batch:
            return run_batch(o);
        case command_mode::speak:
            break;
    }
    return run_speak(o);
}

// The library's lines and threads as the options ask. On a terminal the
// progress bar stands alone: the library's progress lines are off there
// unless -v asks for them (or VELTO_LOG_LEVEL says otherwise), and the lines
// that do show are written above the bar. Where only errors show, a failure
// is the command's one line, not the library's as well.
void apply_host_controls(const command_options &o) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const bool errors_only = o.quiet || (!o.verbose && terminal && std::getenv("VELTO_LOG_LEVEL") == nullptr);
    if (errors_only) {
        velto_set_log_level(VELTO_LOG_ERRORS);
    } else if (o.verbose) {
        velto_set_log_level(VELTO_LOG_ALL);
    }
    if (errors_only || terminal) {
        route_library_lines(errors_only);
    }
    if (o.threads) {
        velto_set_num_threads(*o.threads);
    } else {
        choose_default_threads();
    }
    choose_session_profile(o.exact_session);
}

// Whatever a mode printed must have reached standard output whole.
problem_text flush_stdout() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return {};
    }
    return std::string("cannot write to standard output: ") + std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

int run(int argc, char **argv) {
    auto args = argc > 1 ? std::span<const char *const>(argv + 1, static_cast<size_t>(argc - 1))
                         : std::span<const char *const>();
    if (!args.empty() && args[0] != nullptr && std::string_view(args[0]) == "serve") {
        return run_serve(args.subspan(1));
    }
    parse_result parsed = parse_options(args, isatty(STDIN_FILENO) != 0);
    if (!parsed.ok()) {
        report(parsed.error + " (see velto --help)");
        return EXIT_USAGE;
    }
    install_cleanup_handlers();
    // A reader of standard output that went away (-o - | head) makes the
    // next write fail with EPIPE, which is reported, instead of ending
    // velto without a word.
    signal(SIGPIPE, SIG_IGN);
    apply_host_controls(parsed.options);
    problem_text problem = run_mode(parsed.options);
    if (problem.empty()) {
        problem = flush_stdout();
    }
    if (!problem.empty()) {
        report(problem);
        return EXIT_FAILED;
    }
    return 0;
}

}  // namespace velto_cli

// Ends at once after the run, without the library's shutdown or static
// destructors (see engine_state): everything the user asked for is written and
// flushed by then.
int main(int argc, char **argv) {
    velto_cli::prepare_heap();
    int status = EXIT_FAILURE;
    try {
        status = velto_cli::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velto: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}
