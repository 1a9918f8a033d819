// The command's modes. Each returns the problem that ended it, for the top
// of the command to report, or nothing on success.
#pragma once

#include <string>

#include "options.h"
#include "report.h"

namespace velto_cli {

struct located_voice;

problem_text run_speak(const command_options &o);
problem_text run_phonemes(const command_options &o);
problem_text run_info(const command_options &o);
problem_text run_batch(const command_options &o);

// One line of a batch job, spoken with a loaded voice: the line's problem.
problem_text speak_batch_line(const located_voice &voice, const std::string &line);

}  // namespace velto_cli
