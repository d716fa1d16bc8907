// Structural checker of an open index.
//
// Checks: every tree page is reachable from the root exactly once; every page's slot table is
// a permutation of its slots; keys are in order within and across pages (entries with equal
// keys may follow each other); non-root pages hold 1 to m keys, the root 0 to m; all leaves
// lie at one depth; item counts have a high byte of 0; the free-page list, read in both layouts
// (free_list.h), is a chain of distinct pages inside the file, disjoint from the tree. Pages on
// neither are counted as unused, which is not damage; a list whose two readings are both sound
// but differ is a note (the engine leaves it alone), not damage.
//
// A change interrupted by a crash (its pages are written in an order that keeps every key in
// the tree) can leave entries twice or out of their place: a key outside the bounds its parent
// sets, the same entry twice in a row, a page reached through two parents. Such a tree keeps
// every key and can be walked, but a seek may miss a misplaced entry; these findings are listed
// apart from damage (a rebuild clears both).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NtxCheckReport {
  uint32_t treePages = 0;
  uint32_t freePages = 0;
  uint32_t unusedPages = 0;
  uint32_t keys = 0;
  int32_t depth = 0;                 // levels below the root (0: the root is a leaf)
  std::vector<std::string> problems; // one line per damage found; empty when sound
  std::vector<std::string> notes;    // findings that are not damage
  std::vector<std::string> misplaced; // one line per misplaced or repeated entry or page
};

// 0 when the index is sound, -206 (file corrupted) when problems or misplaced entries were found
// (listed in the report), or an I/O error. Reads cached pages from the cache and the others from the file,
// leaving the position and the cache order of the index alone.
[[nodiscard]] int32_t NtxCheck(int32_t engineHandle, NtxCheckReport* report);
