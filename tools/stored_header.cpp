#include "tools/stored_header.h"

#include <vector>

#include "index/ntx_file.h"
#include "table/engine_error.h"
#include "table/io.h"

int32_t ReadStoredHeader(int32_t indexHandle, StoredIndexHeader* stored) {
  const NtxIndex* index = FindIndex(indexHandle);
  if (!index) return SetEngineError(kErrInvalidHandle);
  // An open index has its root page after the header block, so the whole block is there.
  std::vector<uint8_t> block(kNtxConditionEnd);
  int32_t status = IoSeek(index->file, 0);
  if (status >= 0) status = IoRead(index->file, block.data(), kNtxConditionEnd);
  if (status < 0) return status;
  uint32_t expressionLength = 0;
  DecodeNtxHeader(block.data(), &stored->header, &expressionLength);
  char condition[kNtxConditionFieldSize];
  DecodeNtxCondition(block.data(), condition);
  stored->condition = condition;
  return 0;
}
