// Walking an open index entry by entry, with a bound that a damaged tree cannot pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct IndexEntry {
  std::string key;  // key size bytes as stored
  uint32_t recno = 0;
};

// Visits every entry of an open index in key order (from the last entry backwards with
// `reverse`). A sound tree holds at most (pages in the file - 1) x maximum items entries; a walk
// that passes that many stops with -206 (file corrupted), so a damaged tree cannot make it run
// on for ever. Answers 0 or the engine error that stopped the walk.
[[nodiscard]] int32_t WalkIndex(int32_t handle, bool reverse,
                                const std::function<void(const IndexEntry&)>& visit);

// Writes one line (a newline is added) to standard output.
void WriteLine(const std::string& line);
