#include "library_lines.h"

#include <string_view>

#include "progress.h"
#include "velto.h"

namespace velto_cli {

namespace {

// The start of the line the library writes when it sets its last error.
constexpr std::string_view LAST_ERROR_LINE = "[velto] ERROR: ";

void write_library_line(int /*level*/, const char *line, void * /*user_data*/) { progress_bar::write_line(line); }

void write_library_line_but_last_error(int /*level*/, const char *line, void * /*user_data*/) {
    if (!std::string_view(line).starts_with(LAST_ERROR_LINE)) {
        progress_bar::write_line(line);
    }
}

}  // namespace

void route_library_lines(bool errors_only) {
    velto_set_log_callback(errors_only ? write_library_line_but_last_error : write_library_line, nullptr);
}

}  // namespace velto_cli
