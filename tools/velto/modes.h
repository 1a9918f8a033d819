// The command's modes. Each returns the problem that ended it, for the top
// of the command to report, or nothing on success.
#pragma once

#include <string>

#include "options.h"
#include "report.h"

namespace velto_cli {

struct Voice;

Problem run_speak(const Options &o);
Problem run_phonemes(const Options &o);
Problem run_info(const Options &o);
Problem run_batch(const Options &o);

// One line of a batch job, spoken with a loaded voice: the line's problem.
Problem speak_batch_line(const Voice &voice, const std::string &line);

}  // namespace velto_cli
