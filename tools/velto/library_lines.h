// The library's lines on the command's standard error.
#pragma once

namespace velto_cli {

// Sends the library's lines through the command, so that they are written
// above a progress bar when one is shown. With errors_only, where the user
// sees no more than errors, the library's "[velto] ERROR: " lines are left
// out: the command's own line reports the same message.
void route_library_lines(bool errors_only);

}  // namespace velto_cli
