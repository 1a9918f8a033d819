// The command's modes. Each returns the problem that ended it, for the top
// of the command to report, or nothing on success.
#pragma once

#include "options.h"
#include "report.h"

namespace velto_cli {

Problem run_speak(const Options &o);
Problem run_phonemes(const Options &o);
Problem run_info(const Options &o);
Problem run_batch(const Options &o);

}  // namespace velto_cli
