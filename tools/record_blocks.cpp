#include "tools/record_blocks.h"

#include "table/dbf_records.h"

namespace {
constexpr uint32_t kBlockBytes = 65536;
}  // namespace

// A record length is at most 65,535 bytes: at least one record to a block.
RecordBlocks::RecordBlocks(int32_t table, uint32_t recordLength, int32_t count)
    : table_(table),
      length_(recordLength),
      count_(count),
      perBlock_(recordLength < kBlockBytes ? static_cast<int32_t>(kBlockBytes / recordLength) : 1),
      block_(static_cast<size_t>(perBlock_) * recordLength) {}

int32_t RecordBlocks::Next() {
  first_ += held_;
  held_ = 0;
  if (first_ > count_) return 0;
  const int32_t wanted = count_ - first_ + 1 < perBlock_ ? count_ - first_ + 1 : perBlock_;
  const int32_t status = DbfReadRecordBlock(table_, first_, wanted, block_.data(), &held_);
  if (status < 0) return status;
  return 1;
}
