// Walking an open index entry by entry, with a bound that a damaged tree cannot pass.
//
// An index held alone (the tool's exclusive open, or its private copy) is walked through its
// pages: each page is read once, with one positioned read, and the path from the root is kept
// in page buffers of the walk's own, so a step costs no search and no system call but the read
// of a page not yet seen. The steps and the faults reported are those of the engine's moves
// (first, next; last, previous): the same entries in the same order, and on a damaged tree the
// same error after the same entries. A shared index (a listing of the live file) is walked
// through the engine's moves, which read the live header again before each step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/ntx_format.h"

struct NtxIndex;

struct IndexEntry {
  std::string key;  // key size bytes as stored
  uint32_t recno = 0;
};

// One entry of a walk: the key (key size bytes) points into the walk's buffers and holds until
// the next step.
struct IndexEntryView {
  std::string_view key;
  uint32_t recno = 0;
};

class IndexWalk {
 public:
  // Starts a walk of an open index in key order (from the last entry backwards with `reverse`).
  // 0 or an engine error.
  [[nodiscard]] int32_t Start(int32_t handle, bool reverse);
  // 1 with the next entry in *entry, 0 after the last one, or the engine error that stopped the
  // walk. A sound tree holds at most (pages in the file - 1) x maximum items entries; a walk
  // that passes that many stops with -206 (file corrupted), so a damaged tree cannot make it
  // run on for ever.
  [[nodiscard]] int32_t Next(IndexEntryView* entry);

 private:
  struct Level {
    uint32_t page = 0;
    int32_t item = 0;  // as the engine's position: 0..count, count the right-most link item
    uint8_t bytes[kNtxPageSize] = {};
  };

  [[nodiscard]] int32_t Push(uint32_t page);
  [[nodiscard]] int32_t DescendLeftmost(uint32_t child);
  [[nodiscard]] int32_t DescendRightmost(uint32_t child);
  [[nodiscard]] int32_t StepForward();
  [[nodiscard]] int32_t StepBackward();
  [[nodiscard]] int32_t Deliver(IndexEntryView* entry);
  [[nodiscard]] int32_t NextThroughEngine(IndexEntryView* entry);
  NtxPageView View(Level& level) const;

  int32_t handle_ = -1;
  const NtxIndex* index_ = nullptr;
  bool reverse_ = false;
  bool throughEngine_ = false;
  bool started_ = false;
  bool ended_ = false;
  uint64_t limit_ = 0;
  uint64_t delivered_ = 0;
  std::vector<Level> levels_;  // the path; depth_ + 1 levels in use
  int32_t depth_ = -1;
  std::vector<char> engineKey_;
};

// Visits every entry of an open index with an IndexWalk. Answers 0 or the engine error that
// stopped the walk.
[[nodiscard]] int32_t WalkIndex(int32_t handle, bool reverse,
                                const std::function<void(const IndexEntry&)>& visit);

// Writes one line (a newline is added) to standard output.
void WriteLine(const std::string& line);
