// An index opened for walking by the tool.
//
// The walk is fastest on an index held alone: the index engine then keeps its position and
// pages between moves. A shared index re-enters its walk at every step through the path it
// saved (re-reading the pages on it, under the index's read lock) and searches only when
// another process changed them, so a shared walk is linear but about a hundred times slower
// per step, and it does not read one state of the index: entries may come and go between two
// steps. So when another handle holds the index open (a running program, typically), the tool
// copies the file to a private temporary directory and walks the copy alone.
//
// Consistency of the copy: writers change a shared index only under its update lock (an
// exclusive lock on one byte at offset 1,000,000,000), so the tool copies the file while it
// holds the index's read lock (a shared lock on that byte), waiting up to two seconds for it.
// The copy is then one state of the index between two changes, never half of one; readers go
// on meanwhile. When a writer keeps the update lock longer, Open answers -279 and nothing is
// read.
#pragma once

#include <cstdint>
#include <string>

#include "tools/handles.h"

class ReadOnlyIndex {
 public:
  ReadOnlyIndex() = default;
  ~ReadOnlyIndex();
  ReadOnlyIndex(const ReadOnlyIndex&) = delete;
  ReadOnlyIndex& operator=(const ReadOnlyIndex&) = delete;

  // 0 (or the warning 207) with the index open, or the engine error of the open or the copy
  // (-279: the update lock stayed taken by another program). When no copy can be made (no
  // temporary directory, no room), a walk may still go through the live file shared: each
  // step is then a reader's step on a file that may change between steps, good enough for a
  // listing. With `listingOnly` false (a check, whose clean answer must hold for one state of
  // the index) the copy's failure is answered instead.
  [[nodiscard]] int32_t Open(const std::string& path, bool listingOnly);
  int32_t get() const { return handle_.get(); }
  bool copied() const { return !copyDir_.empty(); }
  // The private copy could not be made in the temporary directory (what Open answered).
  bool copyFailed() const { return copyFailed_; }

 private:
  [[nodiscard]] int32_t OpenCopy(const std::string& path);

  IndexHandle handle_;   // closed before the copy is removed
  std::string copyDir_;  // the private copy's directory; "" when the file itself is open
  bool copyFailed_ = false;
};
