// Fuzz target: any bytes as a memo file. Blocks 1..n (bounded) are read, then memos are written
// (new and in place) and read back. Each call must answer a status; none may crash, hang or
// read outside a buffer.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "memo/dbt.h"
#include "table/dbf_table.h"

namespace {

constexpr int32_t kMaxBlocks = 64;

void ReadBlocks(int32_t memo) {
  const DbtMemo* object = DbtMemoOf(memo);
  const int32_t count = object != nullptr ? object->blockCount : 0;
  const int32_t last = count < kMaxBlocks ? count : kMaxBlocks;
  std::string text;
  for (int32_t block = 0; block <= last + 1; ++block) (void)DbtRead(memo, block, &text);
}

void WriteMemos(int32_t memo) {
  int32_t block = 0;
  if (DbtWrite(memo, &block, std::string_view("a short memo"), 0) == 0) {
    std::string text;
    if (DbtRead(memo, block, &text) != 0 || text != "a short memo") std::abort();
    (void)DbtWrite(memo, &block, std::string(700, 'x'), 1);
  }
  block = 1;
  (void)DbtWrite(memo, &block, std::string_view("replacing block one"), 1);
  std::string text;
  (void)DbtRead(memo, 1, &text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEngineOnce();
  if (size > 65536) return 0;
  const std::string path = fuzz::ScratchFile("m.dbt");
  if (!fuzz::WriteFile(path, data, size)) std::abort();
  int32_t memo = -1;
  if (DbtOpen(&memo, path.c_str(), kDbfDialectClipper | kDbfOpenReadOnly) >= 0) {
    ReadBlocks(memo);
    (void)DbtClose(memo);
  }
  memo = -1;
  if (DbtOpen(&memo, path.c_str(), kDbfDialectClipper) >= 0) {
    ReadBlocks(memo);
    WriteMemos(memo);
    ReadBlocks(memo);
    (void)DbtClose(memo);
  }
  return 0;
}
