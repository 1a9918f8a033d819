// Durability once per run rather than once per file: the command's files are
// renamed into place whole but unsynced, and one syncfs for each file system
// they went to makes their data and their names durable before the command
// reports success. A crash before that sync leaves every path naming a whole
// file, the old one or the new, which may not have reached the disk yet.
#pragma once

#include <map>
#include <string>

#include "report.h"

namespace velto_cli {

class disk_sync {
public:
    // Remembers the directory of the regular file at path (links followed),
    // once it is written, for the sync. Anything else (standard output, a
    // device, a FIFO, a file that is not there) needs none.
    void add(const std::string &path);

    // Syncs each remembered file system once. The first failure is told as
    // "cannot sync DIR to disk: ..."; the others are still tried.
    problem_text sync_all();

private:
    std::map<std::string, std::string> directories_;  // each with a file written into it
};

}  // namespace velto_cli
