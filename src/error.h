// The last error of the velto_* calls: the message velto_get_error hands
// out, recorded by whichever room found the fault, one for each thread.
#pragma once

namespace velto {

// Records a message for velto_get_error (cut to 511 bytes) and echoes it as
// "[velto] ERROR: ..." on standard error.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the last error; the first action of every call that can fail.
void clear_error();

// The message this thread recorded last, or null when there is none.
const char *last_error();

}  // namespace velto
