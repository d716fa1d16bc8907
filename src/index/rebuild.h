// Rebuilding an index file in place: the new tree is built complete into a work file beside the
// index, which then takes the index's name with one replacing rename. The old index stays whole
// and in place until that rename, so a failure or a crash at any moment leaves the old index or
// the new one.
#pragma once

#include <cstdint>
#include <string>

#include "index/build.h"
#include "table/engine_error.h"

// What the index is rebuilt from (as NtxBuild takes it).
struct NtxRebuildRequest {
  int32_t typeAndOptions = 0;  // key type letter with kNtxUnique and kNtxDescending
  std::string expression;
  int32_t keySize = 0;
  int32_t decimals = 0;
  const NtxKeySource* keys = nullptr;  // null for a key that is one field
  NtxBuildOptions options;             // its filter and condition are set by the rebuild
  // Evaluates the condition of a conditional index (text: the condition as its header keeps
  // it) for the table's current record: 1 holds, 0 not, or an error. Null when the caller
  // cannot evaluate conditions.
  int32_t (*condition)(void* context, const char* text, int32_t tableHandle) = nullptr;
  void* conditionContext = nullptr;
};

// The answer for an index whose header carries a condition (a FOR text other writers keep at
// 0x11A) when the request has no evaluator for it: such an index is never rebuilt without its
// condition. The index is left as it was.
constexpr int32_t kNtxRebuildConditional = kErrBadKeyExpression;

// Rebuilds `indexName` from the open table. A conditional index is rebuilt with its condition:
// only the records for which it holds, its text written back at 0x11A. *index is the index's engine handle when the caller
// has it open (a damaged index opened with the warning 207 counts as open), else -1; it is
// closed only once the new tree is complete, just before the replacing rename.
// Steps: the work name (the index name with ".$$$", taken by exclusive creation); NtxBuild
// into it; close the old index; replace the index by the work file; open the index with
// `openMode`. On a failure of the build the work file is deleted and the old index is still open
// under *index; on a failure of the rename the work file is deleted and the old index is opened
// again. *index is afterwards the open index (new or old), or -1 when that open failed.
// Answers 0, the build's error, kNtxRebuildConditional, 32 while another handle holds the work
// name, or -240 (access denied) when the rename fails, whatever the system's reason.
[[nodiscard]] int32_t NtxRebuild(int32_t tableHandle, const char* indexName,
                                 const NtxRebuildRequest& request, uint32_t openMode, int32_t* index);
// The condition text the index file's header carries, "" for none; also "" when it cannot be
// read (the build then decides). Read through the open index `index` when it is one (-1: by
// name).
std::string NtxFileCondition(const char* indexName, int32_t index);
