// The library's lines on standard error, under the host's control: one level
// and an optional callback decide where each line goes.
#pragma once

namespace velto {

// Writes a progress line (printf-style, the format ends with its newline)
// when the level lets progress lines through.
void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes an error line when the level lets error lines through.
void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether progress lines are written; lets a caller skip formatting work.
bool log_info_enabled();

}  // namespace velto
