#include "tools/index_reader.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "index/ntx_file.h"
#include "table/engine_error.h"
#include "table/io.h"
#include "tools/files.h"

namespace {

// Copies `from` into the new file `to` through the file primitives.
int32_t CopyFileBytes(const std::string& from, const std::string& to) {
  SysHandle in = kNoSysHandle;
  uint16_t flags = 0;
  int32_t status = IoOpen(&in, from.c_str(), kOpenReadOnly | kOpenShared, &flags);
  if (status < 0) return status;
  SysHandle out = kNoSysHandle;
  bool existed = false;
  uint32_t size = 0;
  status = IoSize(in, &size);
  if (status >= 0) status = IoCreateNew(&out, to.c_str(), &existed);
  std::vector<uint8_t> buffer(65536);
  for (uint32_t done = 0; status >= 0 && done < size;) {
    uint32_t chunk = size - done < buffer.size() ? size - done : static_cast<uint32_t>(buffer.size());
    status = IoRead(in, buffer.data(), chunk);
    if (status >= 0) status = IoWrite(out, buffer.data(), chunk, 0);
    done += chunk;
  }
  if (out != kNoSysHandle) IoClose(out);
  IoClose(in);
  return status;
}

}  // namespace

ReadOnlyIndex::~ReadOnlyIndex() {
  (void)handle_.Reset();
  if (!copyDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copyDir_, ignored);
  }
}

int32_t ReadOnlyIndex::Open(const std::string& path, bool listingOnly) {
  int32_t status = NtxOpen(handle_.out(), path.c_str(), kToolIndexReadMode);
  if (status != kErrAccessDenied) return status;
  status = OpenCopy(path);
  // Without room for a copy, the shared open still gives every entry of a listing, only
  // slower. An index that is missing, held alone elsewhere or whose update lock stays taken is
  // reported.
  if (listingOnly && status < 0 && status != kErrNotFound && status != kErrPathNotFound &&
      status != kErrAccessDenied && status != kErrLockRefused) {
    status = NtxOpen(handle_.out(), path.c_str(), kToolReadMode);
  }
  return status;
}

// The copy is taken under the index's read lock, which keeps every writer out, so that it
// holds one state of the index (a copy taken while a writer is between two page writes would
// hold half of a change); other readers go on reading meanwhile.
int32_t ReadOnlyIndex::OpenCopy(const std::string& path) {
  IndexHandle live;
  int32_t status = NtxOpen(live.out(), path.c_str(), kToolReadMode);
  if (status < 0) return status;
  NtxIndex* index = FindIndex(live.get());
  bool locked = false;
  status = TakeReadLock(*index, &locked);
  if (status < 0) return status;

  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "clipdb-XXXXXX").string();
  copyFailed_ = true;
  if (error || ::mkdtemp(pattern.data()) == nullptr) return SetEngineError(kErrCouldNotOpen);
  copyDir_ = pattern;
  const std::string copy = copyDir_ + "/" + std::filesystem::path(path).filename().string();
  status = CopyFileBytes(path, copy);
  const int32_t unlocked = locked ? ReleaseReadLock(*index) : kEngineOk;
  (void)live.Reset();
  if (status < 0) return status;
  copyFailed_ = false;
  if (unlocked < 0) return unlocked;
  return NtxOpen(handle_.out(), copy.c_str(), kToolIndexReadMode);
}
