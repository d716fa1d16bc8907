// Fuzz target: any bytes as an index file. The index is walked forwards and backwards a
// bounded number of steps, sought with a few texts and checked; a copy then takes a few key
// additions and deletions. Each call must answer a status; none may crash, hang or read
// outside a buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "index/check.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "index/update.h"

namespace {

constexpr int kMaxSteps = 300;
constexpr size_t kKeyBuffer = 512;  // above the largest key size and its terminator

void Walk(int32_t index) {
  char key[kKeyBuffer];
  uint32_t recno = 0;
  if (NtxFirst(index, key, &recno) >= 0) {
    for (int step = 0; step < kMaxSteps; ++step) {
      if (NtxNext(index, key, &recno) != 0) break;
    }
  }
  if (NtxLast(index, key, &recno) >= 0) {
    for (int step = 0; step < kMaxSteps; ++step) {
      if (NtxPrevious(index, key, &recno) != 0) break;
    }
  }
  const char* texts[] = {"", "A", "M", "zzzz", "1000"};
  const int32_t modes[] = {kSeekPrefix, kSeekEqual, kSeekAtOrAfter, kSeekBefore, kSeekEntry};
  for (const char* text : texts) {
    for (const int32_t mode : modes) {
      std::memset(key, 0, sizeof key);
      std::strcpy(key, text);
      recno = 3;
      (void)NtxSeek(index, key, &recno, mode);
    }
  }
}

void Check(int32_t index) {
  NtxCheckReport report;
  (void)NtxCheck(index, &report);
}

// Keys in whole key buffers: an index that compares bytes takes key size bytes as they are.
void Update(int32_t index) {
  const char* texts[] = {"FUZZ", "A", "zzzz", "M"};
  char keys[4][kKeyBuffer] = {};
  for (int i = 0; i < 4; ++i) std::strcpy(keys[i], texts[i]);
  uint32_t recno = 1;
  for (const char* key : keys) (void)NtxAddKey(index, key, recno++);
  Check(index);
  recno = 1;
  for (const char* key : keys) (void)NtxDeleteKey(index, key, recno++);
  Check(index);
  Walk(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEngineOnce();
  if (size > 65536) return 0;
  const std::string path = fuzz::ScratchFile("i.ntx");
  if (!fuzz::WriteFile(path, data, size)) std::abort();
  int32_t index = -1;
  if (NtxOpen(&index, path.c_str(), kNtxModeReadOnly) >= 0) {
    NtxInfoRecord info{};
    (void)NtxInfo(index, &info);
    char expression[kNtxExpressionFieldSize];
    (void)NtxGetExpression(index, expression, sizeof expression);
    Walk(index);
    Check(index);
    (void)NtxClose(index);
  }
  // A fresh copy of the input for the changes.
  if (!fuzz::WriteFile(path, data, size)) std::abort();
  index = -1;
  if (NtxOpen(&index, path.c_str(), 0) >= 0) {
    Update(index);
    (void)NtxFlush(index);
    (void)NtxClose(index);
  }
  return 0;
}
