// velto-phonemizer-survey: the installed helper with a filter that logs a
// system call outside the allow-list to the kernel's log and lets it run,
// instead of ending the helper. tests/phonemizer_sandbox_survey_test.cpp
// runs espeak-ng over a corpus in every voice through it to find what the
// allow-list lacks. Never installed.

#include <linux/seccomp.h>

#include "serve.h"

int main(int argc, char **argv) { velto_helper::serve(argc, argv, {nullptr, SECCOMP_RET_LOG}); }
