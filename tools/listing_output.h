// The output of the listing commands (dump, keys): lines formatted straight into one large
// buffer, which goes to standard output whenever it fills and when the listing ends, so that a
// listing of a million lines makes a few dozen writes instead of one or more per line.
// Standard output is written through stdio, so the listing keeps its place among the other
// lines a command writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class ListingOutput {
 public:
  ListingOutput();
  ~ListingOutput() { Flush(); }
  ListingOutput(const ListingOutput&) = delete;
  ListingOutput& operator=(const ListingOutput&) = delete;

  void Char(char c) { *Room(1) = c; ++used_; }
  void Decimal(uint32_t value);
  // The bytes in the tool's escaped form (escape.h).
  void Escaped(std::string_view bytes);
  // The bytes as they are.
  void Bytes(std::string_view bytes) {
    char* at = Room(bytes.size());
    bytes.copy(at, bytes.size());
    used_ += bytes.size();
  }
  // Writes what is buffered to standard output.
  void Flush();

 private:
  // At least n free bytes at the end of the buffer (flushing, and for a very long field
  // growing it, first); answers where they start.
  char* Room(size_t n) {
    return buffer_.size() - used_ >= n ? buffer_.data() + used_ : RoomAfterFlush(n);
  }
  char* RoomAfterFlush(size_t n);

  std::vector<char> buffer_;
  size_t used_ = 0;
};
