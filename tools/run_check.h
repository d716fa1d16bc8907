// CHECK of `clipdb run`: every index of the file through the index engine's checker, as
// `clipdb check INDEX --table TABLE` runs it (in a process of its own, so that it opens the
// files with handles of its own, as another program would).
//
// One line per key: "CHECK LABEL: N entries, N faults, N drift", where faults counts the damage
// of the tree (the structural check and a walk that stops) and drift the differences between
// the table's records and the index (missing, extra or wrong entries). A key whose index file
// the driver has not named yet (the file was never opened or created) gives
// "CHECK LABEL: no index file yet"; a check that cannot run "CHECK LABEL: failed: REASON".
// Allowed while the file is closed or opened sharing everything (mode 0x4n); otherwise the one
// line "CHECK: refused (file open without sharing)".
#pragma once

#include <string>
#include <vector>

#include "tools/run_declaration.h"

std::vector<std::string> CheckLines(const RunFile& file);

// The line of one index, checked by `TOOL check INDEX --table TABLE`.
std::string CheckIndexLine(const std::string& tool, const std::string& label,
                           const std::string& table, const std::string& index);
