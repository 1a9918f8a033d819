// sd_velto: velto as a speech-dispatcher output module. speech-dispatcher
// starts it as `sd_velto CONFIG` and talks to it on standard input and
// output; standard error goes to speech-dispatcher's log.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

#include "module.h"

int main(int argc, char **argv) {
    // A server that went away is seen as a failed write and the end of input.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        sd_velto::module m(
            argc > 1 ? argv[1] : "",
            [](char *buffer, size_t size) -> long {
                for (;;) {
                    const ssize_t got = read(STDIN_FILENO, buffer, size);
                    if (got >= 0 || errno != EINTR) {
                        return got;
                    }
                }
            },
            STDOUT_FILENO);
        return m.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sd_velto: %s\n", e.what());
        return 1;
    }
}
