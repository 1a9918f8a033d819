// The helper's view of the file system: reading espeak-ng's data and the C
// library's locale files, nothing else (no /proc, no writing anywhere).
#pragma once

namespace velto_helper {

enum class landlock_result { applied, unsupported, failed };

// Opens what the rules name; done before the helper gives up its user, so
// that a data directory only the host may search can still be named.
// unsupported: this kernel has no Landlock (the seccomp filter still holds).
landlock_result prepare_file_system_rules(const char *data_dir);

// Restricts the calling thread, and the threads it starts, to the rules
// prepared. Needs no-new-privileges set first.
landlock_result restrict_file_system();

}  // namespace velto_helper
