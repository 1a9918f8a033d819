// How the velto command tells the user what went wrong: one line on standard
// error starting with "velto: ", and an exit status.
#pragma once

#include <string>
#include <string_view>

namespace velto_cli {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// What went wrong, as the one line the user reads; empty when nothing did.
// Every step of a mode returns one, and only the top of the command reports
// it, so a failure is told exactly once.
using problem_text = std::string;

void report(std::string_view message);

// "what: " and the library's last error.
problem_text library_error(const std::string &what);

// "what path: " and the text of errno.
problem_text system_error(const std::string &what, const std::string &path);

}  // namespace velto_cli
