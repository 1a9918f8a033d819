// velto-phonemizer-probes: the helper with its probes (probes.h), for tests
// only; never installed. Its sandbox is the installed helper's.

#include <linux/seccomp.h>

#include "probes.h"
#include "serve.h"

int main(int argc, char **argv) {
    velto_helper::serve(argc, argv, {velto_helper::run_probe, SECCOMP_RET_KILL_PROCESS});
}
