#include "tools/walk.h"

#include <cstdio>
#include <vector>

#include "index/ntx_file.h"
#include "index/search.h"
#include "table/engine_error.h"

namespace {

uint64_t MaxEntries(const NtxIndex& index) {
  uint64_t pages = index.fileLength / kNtxPageSize;
  return pages > 1 ? (pages - 1) * index.geometry.maxItems : 0;
}

}  // namespace

int32_t WalkIndex(int32_t handle, bool reverse,
                  const std::function<void(const IndexEntry&)>& visit) {
  const NtxIndex* index = FindIndex(handle);
  if (!index) return SetEngineError(kErrInvalidHandle);
  const uint32_t keySize = static_cast<uint32_t>(index->keySize());
  const uint64_t limit = MaxEntries(*index);
  std::vector<char> key(keySize + 1, 0);
  IndexEntry entry;
  uint32_t recno = 0;
  int32_t status = reverse ? NtxLast(handle, key.data(), &recno)
                           : NtxFirst(handle, key.data(), &recno);
  uint64_t delivered = 0;
  while (status >= 0) {
    if (status == kStatusEmpty || status == kStatusNoEntry) return 0;
    if (++delivered > limit) return SetEngineError(kErrCorrupted);
    entry.key.assign(key.data(), keySize);
    entry.recno = recno;
    visit(entry);
    status = reverse ? NtxPrevious(handle, key.data(), &recno)
                     : NtxNext(handle, key.data(), &recno);
  }
  return status;
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}
