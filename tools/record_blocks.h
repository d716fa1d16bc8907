// Reading a table's records in blocks of about 64 KiB (at least one record each), one
// positioned read per block. Each block is read as the file holds it at its read: a program
// that changes the table meanwhile may be seen in one block and not yet in another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RecordBlocks {
 public:
  RecordBlocks(int32_t table, uint32_t recordLength, int32_t count);
  // Reads the next block: 1 with records first()..first()+held()-1 at record(i), 0 after the
  // last one, or the engine error of the read (the block of record first() failed).
  [[nodiscard]] int32_t Next();
  int32_t first() const { return first_; }
  int32_t held() const { return held_; }
  const uint8_t* record(int32_t i) const {
    return block_.data() + static_cast<size_t>(i) * length_;
  }

 private:
  int32_t table_;
  uint32_t length_;
  int32_t count_;
  int32_t perBlock_;
  int32_t first_ = 1;
  int32_t held_ = 0;
  std::vector<uint8_t> block_;
};
