// velto-phonemizer: runs espeak-ng for libvelto in a process of its own, so
// that whatever a text does to espeak-ng ends at most this process. It
// carries no test hooks.

#include <linux/seccomp.h>

#include "serve.h"

int main(int argc, char **argv) { velto_helper::serve(argc, argv, {nullptr, SECCOMP_RET_KILL_PROCESS}); }
